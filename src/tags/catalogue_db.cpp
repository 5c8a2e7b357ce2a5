// src/tags/catalogue_db.cpp
// The statements of the tag catalogue (`tags`) and of the activations
// (`active_tags`).
#include "support/sqlite.h"
#include "tags/tags.h"

namespace brenk::tags {
namespace {

// Runs the SQL that lists, creates, changes and deletes tags, and that starts, ends and lists
// their activations. Reads step a prepared statement row by row into records, and the first error
// ends the call and discards the rows gathered so far. The tag lists share one row reader that
// finds columns by name, so their SELECTs must keep the same column aliases. Writes are single
// statements, except the deletion of a tag, which also clears the rows that refer to it and so
// runs in a transaction.
constexpr std::string_view kSelectAll =
    "SELECT tag_id, name, color, icon, no_auto_upload AS disable_auto_upload, "
    "no_auto_process AS disable_auto_process FROM tags ORDER BY name";
// A log without links yields no rows, and so does a link whose tag is not in `tags`, because the
// join is an inner one.
constexpr std::string_view kSelectForLog =
    "SELECT t.tag_id, t.name, t.color, t.icon, t.no_auto_upload AS disable_auto_upload, "
    "t.no_auto_process AS disable_auto_process FROM tags t INNER JOIN evtc_tags et ON et.tag_id = t.tag_id "
    "WHERE et.path = ? ORDER BY t.name";
constexpr std::string_view kInsert =
    "INSERT INTO tags (tag_id, name, color, icon, no_auto_upload, no_auto_process) VALUES (?, ?, ?, ?, ?, ?)";
// A NULL parameter keeps the stored value, so one statement serves every mix of changed fields. It
// also means this statement cannot set a column back to NULL. With a new name and NULL for the
// rest, only the name changes.
constexpr std::string_view kUpdate =
    "UPDATE tags SET name = COALESCE(?, name), color = COALESCE(?, color), icon = COALESCE(?, icon), "
    "no_auto_upload = COALESCE(?, no_auto_upload), no_auto_process = COALESCE(?, no_auto_process) "
    "WHERE tag_id = ?";
constexpr std::string_view kDeleteLinks = "DELETE FROM evtc_tags WHERE tag_id = ?";
constexpr std::string_view kDeleteActivation = "DELETE FROM active_tags WHERE tag_id = ?";
constexpr std::string_view kDeleteTag = "DELETE FROM tags WHERE tag_id = ?";
// UNION also removes duplicates between the two tables, so a color used by both a tag and a group
// appears once. The ORDER BY sorts the combined list.
constexpr std::string_view kColors =
    "SELECT DISTINCT color AS colors FROM tags WHERE color IS NOT NULL AND color != '' "
    "UNION SELECT DISTINCT color AS colors FROM groups WHERE color IS NOT NULL AND color != '' ORDER BY colors";

// One statement in place of a delete and an insert: an activation that
// fails leaves the earlier one standing, and two activations of one tag at
// the same time both succeed on the one row instead of one failing on the
// key.
constexpr std::string_view kActivate =
    "INSERT INTO active_tags (tag_id, started_at, ends_at) VALUES (?, CURRENT_TIMESTAMP, ?) "
    "ON CONFLICT(tag_id) DO UPDATE SET started_at = CURRENT_TIMESTAMP, ends_at = excluded.ends_at";
constexpr std::string_view kDeactivate = "DELETE FROM active_tags WHERE tag_id = ?";
// datetime() brings the stored end into the form of CURRENT_TIMESTAMP, as the two are compared as
// text. Without it "2024-01-01T10:00:00" would count as later than "2024-01-01 12:00:00", since T
// sorts after a space. A NULL end never expires. Expired rows are only left out here, not deleted.
constexpr std::string_view kSelectActive =
    "SELECT act.tag_id, t.name, t.color, t.icon, act.started_at, act.ends_at FROM active_tags act "
    "INNER JOIN tags t ON t.tag_id = act.tag_id "
    "WHERE act.ends_at IS NULL OR datetime(act.ends_at) > CURRENT_TIMESTAMP ORDER BY t.name";

// Takes a statement whose parameters are already bound and runs it to its end. No rows gives an
// empty list, not an error.
Result<std::vector<TagRecord>> collect_tags(sqlite::Stmt& stmt) {
  std::vector<TagRecord> tags;
  while (true) {
    auto row = stmt.step();
    if (!row) return std::move(row).error();
    if (!*row) return tags;
    auto tag = read_tag_row(stmt);
    if (!tag) return std::move(tag).error();
    tags.push_back(std::move(*tag));
  }
}

// A switch column: NULL counts as 0.
Result<bool> read_switch(const sqlite::Stmt& row, std::string_view column) {
  auto value = row.get<std::optional<int64_t>>(column);
  if (!value) return std::move(value).error();
  return value->value_or(0) != 0;
}

}  // namespace

// Reads the current row, so the caller must have stepped onto one. The two switches are looked up
// under their aliases, not under the table's own column names: a SELECT used with this function
// has to rename them.
Result<TagRecord> read_tag_row(const sqlite::Stmt& row) {
  TagRecord tag;
  auto id = row.get<std::string>("tag_id");
  if (!id) return std::move(id).error();
  auto name = row.get<std::string>("name");
  if (!name) return std::move(name).error();
  auto color = row.get<std::string>("color");
  if (!color) return std::move(color).error();
  auto icon = row.get<std::string>("icon");
  if (!icon) return std::move(icon).error();
  auto upload = read_switch(row, "disable_auto_upload");
  if (!upload) return std::move(upload).error();
  auto process = read_switch(row, "disable_auto_process");
  if (!process) return std::move(process).error();
  // The last two fields stay empty, as nothing is read for them here.
  return TagRecord{std::move(*id), std::move(*name), std::move(*color), std::move(*icon), *upload, *process, {}, {}};
}

Result<std::vector<TagRecord>> select_all_tags(sqlite::Connection& db) {
  auto stmt = db.prepare(kSelectAll);
  if (!stmt) return std::move(stmt).error();
  return collect_tags(*stmt);
}

Result<std::vector<TagRecord>> select_tags_for_log(sqlite::Connection& db, std::string_view path) {
  auto stmt = db.prepare(kSelectForLog);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  return collect_tags(*stmt);
}

Status insert_tag(sqlite::Connection& db, const CreateTagInput& input) {
  const TagSwitches switches = create_switches(input);
  // The values follow the order of the columns in kInsert; a column added there needs its value at
  // the same place here.
  BRENK_TRY(db.execute(kInsert, input.tag_id, input.name, input.color, input.icon, switches.no_auto_upload,
                       switches.no_auto_process));
  return {};
}

// An unknown tag_id is not an error: no row changes and the result is false.
Result<bool> update_tag(sqlite::Connection& db, const UpdateTagInput& input) {
  const TagSwitches switches = update_switches(input);
  // `tag_id` comes last because its placeholder is in the WHERE clause, after those of the SET
  // list.
  auto changed = db.execute(kUpdate, input.name, input.color, input.icon, switches.no_auto_upload,
                            switches.no_auto_process, input.tag_id);
  if (!changed) return std::move(changed).error();
  return *changed > 0;
}

Result<bool> delete_tag(sqlite::Connection& db, std::string_view tag_id) {
  // The three deletes take effect together. A failure in any of them returns before the commit.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::move(tx).error();
  BRENK_TRY(db.execute(kDeleteLinks, tag_id));
  BRENK_TRY(db.execute(kDeleteActivation, tag_id));
  auto deleted = db.execute(kDeleteTag, tag_id);
  if (!deleted) return std::move(deleted).error();
  BRENK_TRY(tx->commit());
  // Only the row in `tags` decides the result. Links or an activation left under an id that has no
  // tag are still removed, but the answer is then false.
  return *deleted > 0;
}

Result<std::vector<std::string>> select_colors(sqlite::Connection& db) {
  auto stmt = db.prepare(kColors);
  if (!stmt) return std::move(stmt).error();
  std::vector<std::string> colors;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return colors;
    auto color = stmt->get<std::string>(0);
    if (!color) return std::move(color).error();
    colors.push_back(std::move(*color));
  }
}

// Without `ends_at` the activation has no end. Activating a tag that is already active restarts
// it: both the start and the end are replaced.
Status activate_tag(sqlite::Connection& db, std::string_view tag_id, const std::optional<std::string>& ends_at) {
  BRENK_TRY(db.execute(kActivate, tag_id, ends_at));
  return {};
}

Result<bool> deactivate_tag(sqlite::Connection& db, std::string_view tag_id) {
  auto deleted = db.execute(kDeactivate, tag_id);
  if (!deleted) return std::move(deleted).error();
  // An activation that has expired but still has its row counts as removed, since the delete does
  // not look at the end time.
  return *deleted > 0;
}

Result<std::vector<ActiveTag>> select_active_tags(sqlite::Connection& db) {
  auto stmt = db.prepare(kSelectActive);
  if (!stmt) return std::move(stmt).error();
  std::vector<ActiveTag> active;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return active;
    ActiveTag tag;
    // Columns are read by position here, so these indexes must follow the column order of
    // kSelectActive.
    auto id = stmt->get<std::string>(0);
    auto name = stmt->get<std::string>(1);
    auto color = stmt->get<std::string>(2);
    auto icon = stmt->get<std::string>(3);
    auto started = stmt->get<std::string>(4);
    auto ends = stmt->get<std::optional<std::string>>(5);
    // Checks all six results before any is dereferenced below, and returns the first error in
    // column order.
    for (const Error* error : {id ? nullptr : &id.error(), name ? nullptr : &name.error(),
                               color ? nullptr : &color.error(), icon ? nullptr : &icon.error(),
                               started ? nullptr : &started.error(), ends ? nullptr : &ends.error()}) {
      if (error != nullptr) return *error;
    }
    active.push_back({std::move(*id), std::move(*name), std::move(*color), std::move(*icon), std::move(*started),
                      std::move(*ends)});
  }
}

}  // namespace brenk::tags
