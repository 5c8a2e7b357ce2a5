// src/support/sqlite.cpp
#include "support/sqlite.h"

#include <sqlite3.h>

#include "support/sqlite_vfs.h"

namespace brenk::sqlite {

namespace {

// Wraps SQLite connections, prepared statements and transactions so that failures come back as
// Result values with SQLite's message. A Connection prepares SQL into a Stmt, the caller binds
// values, calls step() for each row and reads columns through the plain accessors or the
// type-checked get(). Cached statements belong to the Connection and are only lent to a Stmt,
// whose destructor gives them back; uncached ones belong to the Stmt itself. Both Stmt and
// Transaction keep a pointer to their Connection, so it must stay in place while they are in use.
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

}  // namespace

// ---- Stmt -------------------------------------------------------------------

Stmt::Stmt(Stmt&& other) noexcept
    : connection_(other.connection_), stmt_(other.stmt_), slot_(other.slot_), bind_error_(std::move(other.bind_error_)) {
  // Without this the moved-from destructor would reset or finalize the statement the new object
  // now uses.
  other.stmt_ = nullptr;
  other.slot_ = nullptr;
}

Stmt::~Stmt() {
  if (stmt_ == nullptr) return;
  // A cached statement goes back to its slot clean: the reset ends a half-read query, and clearing
  // the bindings keeps old values from reaching the next user. Only then is the slot marked free.
  if (slot_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    slot_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

// Keeps the first bind failure so that bind calls can be chained without checks; step() then
// returns it instead of running the statement with a parameter unset.
Stmt& Stmt::note_bind(int code) {
  if (code != SQLITE_OK && bind_error_.empty()) {
    bind_error_ = code == SQLITE_RANGE ? "bind or column index out of range" : connection_->last_error();
  }
  return *this;
}

Stmt& Stmt::bind(int index, std::nullptr_t) { return note_bind(sqlite3_bind_null(stmt_, index)); }
Stmt& Stmt::bind(int index, std::int64_t value) { return note_bind(sqlite3_bind_int64(stmt_, index, value)); }
Stmt& Stmt::bind(int index, double value) { return note_bind(sqlite3_bind_double(stmt_, index, value)); }
// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the text need not outlive it.
// Parameter indexes start at 1, while column indexes start at 0.
Stmt& Stmt::bind(int index, std::string_view text) {
  return note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Stmt& Stmt::bind_blob(int index, const void* data, std::size_t size) {
  return note_bind(sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
}

Result<bool> Stmt::step() {
  if (!bind_error_.empty()) return Error(bind_error_);
  int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The message is copied before the reset, because later calls on the connection can overwrite
  // it.
  std::string message = connection_->last_error();
  // Leave the statement ready for another use after a failure.
  sqlite3_reset(stmt_);
  return Error(std::move(message));
}

// Steps until the statement is done and discards rows on the way, so it also suits statements that
// return some.
Status Stmt::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::move(row).error();
    if (!*row) return {};
  }
}

int Stmt::column_count() const { return sqlite3_column_count(stmt_); }
std::string Stmt::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}
// Compares names exactly, including case; when two columns share a name, the leftmost wins.
int Stmt::column_index(std::string_view name) const {
  int count = column_count();
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column != nullptr && name == column) return i;
  }
  return -1;
}
bool Stmt::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int Stmt::column_type(int column) const { return sqlite3_column_type(stmt_, column); }
std::int64_t Stmt::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Stmt::column_double(int column) const { return sqlite3_column_double(stmt_, column); }
std::string Stmt::column_text(int column) const {
  // The text must be fetched before its length: the fetch may convert the value, and
  // sqlite3_column_bytes() then counts the converted form. Using that length keeps embedded NUL
  // characters.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}
std::vector<std::uint8_t> Stmt::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  if (data == nullptr) return {};
  return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(stmt_, column));
}
std::optional<std::int64_t> Stmt::column_opt_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_int64(column);
}
std::optional<double> Stmt::column_opt_double(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_double(column);
}
std::optional<std::string> Stmt::column_opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

// Tells a bad index from a wrong type. With 3 columns, index 3 gives "the len is 3, but the index
// is 3"; the range test also keeps the name and type lookups to valid columns.
Error Stmt::mismatch(int column, std::string_view wanted) const {
  if (column < 0 || column >= column_count()) {
    return make_error("column index out of bounds: the len is {}, but the index is {}", column_count(), column);
  }
  return make_error("error occurred while decoding column \"{}\": mismatched types; {} is not compatible with SQL type {}",
                    column_name(column), wanted, storage_class_name(column_type(column)));
}

Result<std::int64_t> Stmt::checked_int(int column, std::string_view wanted) const {
  // The range tests come first so that the type is only asked of a column that exists. NULL, REAL
  // and TEXT are refused rather than converted.
  if (column < 0 || column >= column_count() || column_type(column) != SQLITE_INTEGER) return mismatch(column, wanted);
  return column_int64(column);
}

template <>
Result<std::int64_t> Stmt::get<std::int64_t>(int column) const {
  return checked_int(column, "i64");
}
template <>
Result<int> Stmt::get<int>(int column) const {
  auto value = checked_int(column, "i32");
  if (!value) return std::move(value).error();
  return static_cast<int>(*value);
}
template <>
Result<bool> Stmt::get<bool>(int column) const {
  auto value = checked_int(column, "bool");
  if (!value) return std::move(value).error();
  return *value != 0;
}
template <>
Result<double> Stmt::get<double>(int column) const {
  if (column < 0 || column >= column_count()) return mismatch(column, "f64");
  int type = column_type(column);
  // Integers are accepted too, so a stored 3 reads as 3.0; text that looks like a number is still
  // a mismatch.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return mismatch(column, "f64");
  return column_double(column);
}
template <>
Result<std::string> Stmt::get<std::string>(int column) const {
  if (column < 0 || column >= column_count() || column_type(column) != SQLITE_TEXT) return mismatch(column, "TEXT");
  return column_text(column);
}

namespace {
template <class T>
Result<std::optional<T>> optional_of(const Stmt& stmt, int column) {
  // Only a NULL in an existing column becomes an empty optional. A bad index or a wrong type falls
  // through to get() and stays an error.
  if (column >= 0 && column < stmt.column_count() && stmt.is_null(column)) return std::optional<T>();
  auto value = stmt.get<T>(column);
  if (!value) return std::move(value).error();
  return std::optional<T>(std::move(*value));
}
}  // namespace

template <>
Result<std::optional<std::int64_t>> Stmt::get<std::optional<std::int64_t>>(int column) const {
  return optional_of<std::int64_t>(*this, column);
}
template <>
Result<std::optional<int>> Stmt::get<std::optional<int>>(int column) const {
  return optional_of<int>(*this, column);
}
template <>
Result<std::optional<bool>> Stmt::get<std::optional<bool>>(int column) const {
  return optional_of<bool>(*this, column);
}
template <>
Result<std::optional<double>> Stmt::get<std::optional<double>>(int column) const {
  return optional_of<double>(*this, column);
}
template <>
Result<std::optional<std::string>> Stmt::get<std::optional<std::string>>(int column) const {
  return optional_of<std::string>(*this, column);
}

// ---- Connection ---------------------------------------------------------------

Connection::Connection(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), path_(std::move(other.path_)), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    path_ = std::move(other.path_);
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close(); }

// Finalizes the cached statements before closing the handle, so a Stmt lent from the cache must be
// gone by then. Clearing db_ makes a second call harmless.
void Connection::close() {
  for (auto& [sql, slot] : cache_) sqlite3_finalize(slot->stmt);
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  // No SQLITE_OPEN_URI: the name is a plain file path whatever it contains.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  // The default VFS with each WAL frame written in one call (sqlite_vfs.h).
  int code = sqlite3_open_v2(path.c_str(), &db, flags, detail::vfs_name());
  if (code != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails; it holds the message and must still
    // be closed. Without one, the text comes from the code alone.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    sqlite3_close_v2(db);
    return Error(std::move(message));
  }
  // From here the Connection owns the handle, so a failing setup statement closes it on the early
  // return.
  Connection connection(db, path);
  for (const auto& statement : options.setup) BRENK_TRY(connection.exec(statement));
  return connection;
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec() needs NUL-terminated text, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  std::string error = message ? message : sqlite3_errstr(code);
  sqlite3_free(message);
  return Error(std::move(error));
}

// The exact SQL text is the cache key, and entries stay until close(), so values belong in bound
// parameters rather than in the text.
Result<Stmt> Connection::prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
      return Error(last_error());
    }
    auto slot = std::make_unique<Stmt::CacheSlot>();
    slot->stmt = stmt;
    it = cache_.emplace(std::string(sql), std::move(slot)).first;
  }
  Stmt::CacheSlot* slot = it->second.get();
  // A statement has one cursor and one set of bindings. If the same SQL is prepared again while
  // the first Stmt lives, the second gets its own uncached statement.
  if (slot->in_use) return prepare_uncached(sql);
  slot->in_use = true;
  return Stmt(this, slot->stmt, slot);
}

Result<Stmt> Connection::prepare_uncached(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return Error(last_error());
  }
  return Stmt(this, stmt, nullptr);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "connection is closed"; }

// ---- Transaction ----------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& connection, Mode mode) {
  // IMMEDIATE takes the write lock now, so a busy database fails here; a plain BEGIN waits until
  // the first read or write to lock.
  BRENK_TRY(connection.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(other.connection_), open_(other.open_) {
  other.open_ = false;
}

Transaction::~Transaction() {
  // A failing ROLLBACK here means SQLite already rolled back (it does so by
  // itself after some errors); there is nothing left to undo.
  if (open_) (void)rollback();
}

Status Transaction::commit() {
  if (!open_) return Error("transaction is not open");
  auto done = connection_->exec("COMMIT");
  // A failed COMMIT leaves the transaction marked open, so the caller can retry it or let the
  // destructor roll back.
  if (done) open_ = false;
  return done;
}

Status Transaction::rollback() {
  if (!open_) return {};
  open_ = false;
  // Autocommit being on again means SQLite has already ended the transaction, and a ROLLBACK would
  // fail for want of one.
  if (connection_->autocommit()) return {};
  return connection_->exec("ROLLBACK");
}

}  // namespace brenk::sqlite
