// src/groups/detail/scope.h
#pragma once

#include <optional>

#include "support/sqlite.h"

namespace brenk::groups::detail {

//! A transaction of its own when the connection is in autocommit mode, or
//! nothing when the caller already holds one (the import writes a group over
//! in one transaction through the same routines that commit alone
//! elsewhere). Rolled back when it goes away without commit().
class WriteScope {
 public:
  explicit WriteScope(sqlite::Connection& db) : db_(db) {}
  Status begin() {
    if (!db_.autocommit()) return {};
    auto tx = sqlite::Transaction::begin(db_);
    if (!tx) return std::move(tx).error();
    tx_.emplace(std::move(*tx));
    return {};
  }
  Status commit() { return tx_ ? tx_->commit() : Status(); }

 private:
  sqlite::Connection& db_;
  std::optional<sqlite::Transaction> tx_;
};

}  // namespace brenk::groups::detail
