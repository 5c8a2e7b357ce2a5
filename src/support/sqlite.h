// src/support/sqlite.h
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "support/result.h"

struct sqlite3;
struct sqlite3_stmt;

// A thin RAII layer over the SQLite C API. Errors are Results carrying
// SQLite's own message ("database is locked", "UNIQUE constraint failed:
// patches.wingman_id"). A Connection is used by one thread at a time (the
// pool hands it out); nothing here is thread-safe by itself.
namespace brenk::sqlite {

//! The text of a query that expected a row and found none.
inline constexpr std::string_view kRowNotFound =
    "no rows returned by a query that expected to return at least one row";

class Connection;

//! One use of a prepared statement. Binding indices start at 1, column
//! indices at 0 (as in SQLite). When the Stmt goes away the statement is
//! reset and its bindings cleared, and a cached statement goes back to its
//! connection's cache.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  Stmt& bind(int index, std::nullptr_t);
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, unsigned value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Stmt& bind(int index, double value);
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind_blob(int index, const void* data, std::size_t size);
  template <class T>
  Stmt& bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  //! Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Stmt& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  //! Steps once: true when a row is ready, false when done.
  Result<bool> step();
  //! Steps until done (statements without rows, or rows not wanted).
  Status run();

  int column_count() const;
  std::string column_name(int column) const;
  //! Index of the result column named `name`, or -1.
  int column_index(std::string_view name) const;
  bool is_null(int column) const;
  //! SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int column) const;
  // Unchecked reads, with SQLite's own conversions (NULL reads as 0 / "").
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;
  std::optional<std::int64_t> column_opt_int64(int column) const;
  std::optional<double> column_opt_double(int column) const;
  std::optional<std::string> column_opt_text(int column) const;

  //! Checked read: T is std::int64_t, int, bool, double, std::string or
  //! std::optional of these. A NULL for a non-optional T, or a value of
  //! another storage class, is an error naming the column.
  template <class T>
  Result<T> get(int column) const;
  //! Checked read by column name.
  template <class T>
  Result<T> get(std::string_view name) const {
    int column = column_index(name);
    if (column < 0) return make_error("no column found for name: {}", name);
    return get<T>(column);
  }

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  struct CacheSlot;
  Stmt(Connection* connection, sqlite3_stmt* stmt, CacheSlot* slot) : connection_(connection), stmt_(stmt), slot_(slot) {}
  Error mismatch(int column, std::string_view wanted) const;
  Result<std::int64_t> checked_int(int column, std::string_view wanted) const;

  Stmt& note_bind(int code);

  Connection* connection_;
  sqlite3_stmt* stmt_;
  CacheSlot* slot_;  // null: not cached, finalized on destruction
  std::string bind_error_;  // first failed bind, reported by step()
};

//! Options of Connection::open.
struct OpenOptions {
  bool create = true;
  bool read_only = false;
  //! Statements run right after opening (pragmas).
  std::vector<std::string> setup;
};

//! An open database connection with its statement cache.
class Connection {
 public:
  //! Opens the file at `path`, taken literally (never parsed as a URI).
  static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  //! Runs one or more statements without parameters or results.
  Status exec(std::string_view sql);
  //! A statement prepared once per connection and kept, keyed by its text.
  //! If that statement is already in use (a nested query), a fresh one is
  //! prepared for this use.
  Result<Stmt> prepare(std::string_view sql);
  //! A statement that is not kept.
  Result<Stmt> prepare_uncached(std::string_view sql);
  //! Runs one statement (prepared as by prepare()) with `args` bound in
  //! order; the rows it changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::move(stmt).error();
    stmt->bind_all(args...);
    if (auto ran = stmt->run(); !ran) return std::move(ran).error();
    return changes();
  }

  std::int64_t last_insert_rowid() const;
  //! Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  //! True outside an explicit transaction.
  bool autocommit() const;
  //! SQLite's message for the last failure on this connection.
  std::string last_error() const;
  sqlite3* handle() const { return db_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  friend class Stmt;
  Connection(sqlite3* db, std::filesystem::path path);
  void close();

  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  std::unordered_map<std::string, std::unique_ptr<Stmt::CacheSlot>> cache_;
};

//! An explicit transaction: rolled back when it goes away without commit().
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  //! BEGIN (or BEGIN IMMEDIATE, which takes the write lock at once and so
  //! waits through the busy time-out instead of failing mid-way).
  static Result<Transaction> begin(Connection& connection, Mode mode = Mode::Deferred);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();
  Status rollback();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
  bool open_ = true;
};

struct Stmt::CacheSlot {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

template <>
Result<std::int64_t> Stmt::get<std::int64_t>(int column) const;
template <>
Result<int> Stmt::get<int>(int column) const;
template <>
Result<bool> Stmt::get<bool>(int column) const;
template <>
Result<double> Stmt::get<double>(int column) const;
template <>
Result<std::string> Stmt::get<std::string>(int column) const;
template <>
Result<std::optional<std::int64_t>> Stmt::get<std::optional<std::int64_t>>(int column) const;
template <>
Result<std::optional<int>> Stmt::get<std::optional<int>>(int column) const;
template <>
Result<std::optional<bool>> Stmt::get<std::optional<bool>>(int column) const;
template <>
Result<std::optional<double>> Stmt::get<std::optional<double>>(int column) const;
template <>
Result<std::optional<std::string>> Stmt::get<std::optional<std::string>>(int column) const;

}  // namespace brenk::sqlite
