// src/tags/tags.h
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
}

// Tags, the tags that new logs receive while active, and the links between
// logs and tags: the tables `tags`, `active_tags` and `evtc_tags`, whose
// statements all live in this area.
namespace brenk::tags {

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

}  // namespace brenk::tags
