// src/tags/detail/bulk.h
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
}

namespace brenk::tags::detail {

//! The bulk link changes written plainly, one statement per (path, tag)
//! pair inside one transaction: the reference that the set-based forms of
//! link_tags_bulk and unlink_tags_bulk must equal row for row.
Status link_tags_bulk_literal(sqlite::Connection& db, const std::vector<std::string>& paths,
                              const std::vector<std::string>& tag_ids);
Status unlink_tags_bulk_literal(sqlite::Connection& db, const std::vector<std::string>& paths,
                                const std::vector<std::string>& tag_ids);

//! The set-based statements, for plan checks.
extern const std::string_view kBulkLinkSql;
extern const std::string_view kBulkUnlinkSql;

}  // namespace brenk::tags::detail
