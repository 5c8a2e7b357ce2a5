// src/tags/links_db.cpp
// The statements on `evtc_tags` that put tags on logs by hand.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "support/sqlite.h"
#include "support/utf8.h"
#include "tags/detail/bulk.h"
#include "tags/tags.h"

namespace brenk::tags {
namespace {

constexpr std::string_view kLinkInsert = "INSERT INTO evtc_tags (path, tag_id) VALUES (?, ?) ON CONFLICT DO NOTHING";
constexpr std::string_view kLinkDelete = "DELETE FROM evtc_tags WHERE path = ? AND tag_id = ?";
constexpr std::string_view kLogMove = "UPDATE evtc_tags SET path = ? WHERE path = ?";
constexpr std::string_view kLogUnlink = "DELETE FROM evtc_tags WHERE path = ?";

std::string json_list(const std::vector<std::string>& texts) {
  return nlohmann::json(texts).dump();
}

// Texts that are not UTF-8 cannot travel in a JSON list; they go through
// the pair-by-pair statements.
bool json_safe(const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return is_valid_utf8(text); });
}

Status pairwise(sqlite::Connection& db, std::string_view sql, const std::vector<std::string>& paths,
                const std::vector<std::string>& tag_ids) {
  if (paths.empty() || tag_ids.empty()) return {};
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::move(tx).error();
  for (const auto& path : paths) {
    for (const auto& tag : tag_ids) BRENK_TRY(db.execute(sql, path, tag));
  }
  return tx->commit();
}

Status set_based(sqlite::Connection& db, std::string_view sql, const std::vector<std::string>& paths,
                 const std::vector<std::string>& tag_ids) {
  if (paths.empty() || tag_ids.empty()) return {};
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::move(tx).error();
  BRENK_TRY(db.execute(sql, json_list(paths), json_list(tag_ids)));
  return tx->commit();
}

}  // namespace

namespace detail {

// Every pair, in path order: the two indexes that start with the path then
// grow at one end instead of at a random place for each row. A log's own
// tags still go in the list's order (the first time a path is listed), so
// each log's rows get their rowids in the same order as one insert per pair
// gives them; only the order between logs differs, which no statement reads.
const std::string_view kBulkLinkSql =
    "INSERT INTO evtc_tags (path, tag_id) SELECT p.value, t.value FROM json_each(?1) p, json_each(?2) t "
    "WHERE 1 ORDER BY p.value, p.key, t.key ON CONFLICT DO NOTHING";
// The pairs of two lists are exactly the rows whose path is in the one and
// whose tag is in the other; the path index finds them.
const std::string_view kBulkUnlinkSql =
    "DELETE FROM evtc_tags WHERE path IN (SELECT value FROM json_each(?1)) "
    "AND tag_id IN (SELECT value FROM json_each(?2))";

Status link_tags_bulk_literal(sqlite::Connection& db, const std::vector<std::string>& paths,
                              const std::vector<std::string>& tag_ids) {
  return pairwise(db, kLinkInsert, paths, tag_ids);
}

Status unlink_tags_bulk_literal(sqlite::Connection& db, const std::vector<std::string>& paths,
                                const std::vector<std::string>& tag_ids) {
  return pairwise(db, kLinkDelete, paths, tag_ids);
}

}  // namespace detail

Status link_tag(sqlite::Connection& db, std::string_view path, std::string_view tag_id) {
  BRENK_TRY(db.execute(kLinkInsert, path, tag_id));
  return {};
}

Status unlink_tag(sqlite::Connection& db, std::string_view path, std::string_view tag_id) {
  BRENK_TRY(db.execute(kLinkDelete, path, tag_id));
  return {};
}

Status delete_log_tags(sqlite::Connection& db, std::string_view path) {
  BRENK_TRY(db.execute("DELETE FROM evtc_tags WHERE path = ?", path));
  return {};
}

Status move_log_tags(sqlite::Connection& db, std::string_view from, std::string_view to) {
  BRENK_TRY(db.execute(kLogMove, to, from));
  return {};
}

// One statement per pair costs a statement step each (20,000 for 10,000
// logs and two tags); the set-based form does the same work in one.
Status link_tags_bulk(sqlite::Connection& db, const std::vector<std::string>& paths,
                      const std::vector<std::string>& tag_ids) {
  if (!json_safe(paths) || !json_safe(tag_ids)) return detail::link_tags_bulk_literal(db, paths, tag_ids);
  return set_based(db, detail::kBulkLinkSql, paths, tag_ids);
}

Status unlink_tags_bulk(sqlite::Connection& db, const std::vector<std::string>& paths,
                        const std::vector<std::string>& tag_ids) {
  if (!json_safe(paths) || !json_safe(tag_ids)) return detail::unlink_tags_bulk_literal(db, paths, tag_ids);
  return set_based(db, detail::kBulkUnlinkSql, paths, tag_ids);
}

Status set_log_tags(sqlite::Connection& db, std::string_view path, const std::vector<std::string>& tag_ids) {
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::move(tx).error();
  BRENK_TRY(db.execute(kLogUnlink, path));
  for (const auto& tag : tag_ids) BRENK_TRY(db.execute(kLinkInsert, path, tag));
  return tx->commit();
}

}  // namespace brenk::tags
