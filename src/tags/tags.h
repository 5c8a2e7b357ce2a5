// src/tags/tags.h
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
class Stmt;
}  // namespace brenk::sqlite
namespace brenk::app {
class App;
struct CommandSpec;
}

// Tags, the tags that new logs receive while active, and the links between
// logs and tags: the tables `tags`, `active_tags` and `evtc_tags`, whose
// statements all live in this area.
namespace brenk::tags {

using Json = nlohmann::ordered_json;

//! A tag as it leaves the core. The two dates are kept for the front end's
//! record shape and are always written as null.
struct TagRecord {
  std::string tag_id;
  std::string name;
  std::string color;
  std::string icon;
  bool disable_auto_upload = false;
  bool disable_auto_process = false;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  bool operator==(const TagRecord&) const = default;
};

//! The input of tags_create: every member required.
struct CreateTagInput {
  std::string tag_id, name, color, icon;
  bool disable_auto_upload = false;
  bool disable_auto_process = false;
};

//! The input of tags_update: only `tagId` required; an absent value leaves
//! its column as it is.
struct UpdateTagInput {
  std::string tag_id;
  std::optional<std::string> name, color, icon;
  std::optional<bool> disable_auto_upload, disable_auto_process;
};

//! An active tag: its activation joined to the tag.
struct ActiveTag {
  std::string tag_id, name, color, icon;
  //! The database's CURRENT_TIMESTAMP text when activated.
  std::string started_at;
  //! RFC 3339 in UTC with +00:00; none: no end.
  std::optional<std::string> ends_at;
};

//! {tagId, name, color, icon, disableAutoUpload, disableAutoProcess,
//! createdAt, updatedAt}.
Json tag_record_to_json(const TagRecord& tag);
//! {tagId, name, color, icon, startedAt, endsAt}.
Json active_tag_to_json(const ActiveTag& tag);

//! Readers of the two inputs (object, or array of the six values); the
//! message is the decoder's, naming "struct CreateTagInput" or
//! "struct UpdateTagInput".
Result<CreateTagInput> decode_create_tag_input(const nlohmann::json& value);
Result<UpdateTagInput> decode_update_tag_input(const nlohmann::json& value);

//! The stored switches of a new tag: a tag that blocks processing always
//! blocks upload too.
struct TagSwitches {
  std::optional<bool> no_auto_upload, no_auto_process;
};
TagSwitches create_switches(const CreateTagInput& input);
//! The parameters of an update: none leaves the column as it is.
TagSwitches update_switches(const UpdateTagInput& input);

//! Parses an RFC 3339 date-time (separator T, t or blank; any fraction; Z,
//! z or ±HH:MM) and gives the stored form: UTC, "YYYY-MM-DDTHH:MM:SS", a
//! fraction of 3, 6 or 9 digits only when not zero, then "+00:00". Fails
//! with "premature end of input", "input contains invalid characters",
//! "trailing input" or "input is out of range".
Result<std::string> normalize_ends_at(std::string_view text);

// ---- statements (blocking; errors are the database's texts) ----

//! Fills a TagRecord by column name (tag_id, name, color, icon,
//! disable_auto_upload, disable_auto_process).
Result<TagRecord> read_tag_row(const sqlite::Stmt& row);
//! Every tag by name (byte order).
Result<std::vector<TagRecord>> select_all_tags(sqlite::Connection& db);
//! The tags that the log at `path` carries, by name; links to missing tags
//! are left out.
Result<std::vector<TagRecord>> select_tags_for_log(sqlite::Connection& db, std::string_view path);
Status insert_tag(sqlite::Connection& db, const CreateTagInput& input);
//! True when a tag with the input's id exists.
Result<bool> update_tag(sqlite::Connection& db, const UpdateTagInput& input);
//! Removes the tag's links, its activation and the tag in one transaction;
//! true when the tag existed.
Result<bool> delete_tag(sqlite::Connection& db, std::string_view tag_id);
//! The distinct non-empty colours of tags and groups, in text order.
Result<std::vector<std::string>> select_colors(sqlite::Connection& db);

//! Makes the tag active until `ends_at` (stored form) or without end, in one
//! statement that replaces an earlier activation in place.
Status activate_tag(sqlite::Connection& db, std::string_view tag_id, const std::optional<std::string>& ends_at);
//! True when an activation (expired or not) was removed.
Result<bool> deactivate_tag(sqlite::Connection& db, std::string_view tag_id);
//! Current activations of existing tags, by tag name.
Result<std::vector<ActiveTag>> select_active_tags(sqlite::Connection& db);

//! The link statements of the tag editor.
Status link_tag(sqlite::Connection& db, std::string_view path, std::string_view tag_id);
Status unlink_tag(sqlite::Connection& db, std::string_view path, std::string_view tag_id);
//! Every (path, tag) pair linked, or unlinked, in one transaction; the rows
//! are those of one statement per pair, path by path, tag by tag.
Status link_tags_bulk(sqlite::Connection& db, const std::vector<std::string>& paths,
                      const std::vector<std::string>& tag_ids);
Status unlink_tags_bulk(sqlite::Connection& db, const std::vector<std::string>& paths,
                        const std::vector<std::string>& tag_ids);
//! Removes every tag of the log at `path` (in the caller's transaction).
//! Fails with the database's text.
Status delete_log_tags(sqlite::Connection& db, std::string_view path);
//! Moves every tag of the log at `from` to the log at `to` (one statement,
//! in the caller's transaction). Fails with the database's text.
Status move_log_tags(sqlite::Connection& db, std::string_view from, std::string_view to);
//! The log carries exactly the distinct `tag_ids` afterwards; one transaction.
Status set_log_tags(sqlite::Connection& db, std::string_view path, const std::vector<std::string>& tag_ids);

// ---- what the pipeline consults ----

//! True when the log at `path` carries a tag whose `no_auto_upload` is 1
//! (NULL counts as 0): such a log is never uploaded automatically. Blocking.
//! Fails with the database's text.
Result<bool> has_no_upload_tag(sqlite::Connection& connection, std::string_view path);

//! tag_id of every tag whose activation is current (no end, or an end still
//! ahead). Blocking. Fails with the database's text.
Result<std::vector<std::string>> active_tag_ids(sqlite::Connection& connection);

//! Links every path to every tag in one transaction; failing statements and
//! a failing begin or commit are skipped silently, as tagging never stops a
//! scan. Blocking.
void tag_paths(sqlite::Connection& connection, const std::vector<std::string>& paths,
               const std::vector<std::string>& tag_ids);

//! Links the newly discovered log at `path` to every currently active tag,
//! in one statement. Blocking. Fails with the database's text.
Status tag_new_log(sqlite::Connection& connection, std::string_view path);

//! Re-sends a log's row after its tags changed: the log library's row
//! event, handed in by the command table, which sits above both areas. A
//! log that is not stored, a failed read or a failed emission sends nothing
//! and is no failure of the command.
using AnnounceRow = asio::awaitable<void> (*)(app::App&, std::string);

//! The tag commands: tags_*, evtc_tags_*.
std::vector<app::CommandSpec> tags_commands(AnnounceRow announce_row);

}  // namespace brenk::tags
