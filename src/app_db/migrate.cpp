// src/app_db/migrate.cpp
#include <chrono>

#include <openssl/evp.h>

#include "app_db/app_db.h"

namespace brenk::app_db {

// Brings a database to the one known schema version. apply_migrations creates the bookkeeping
// table, reads its rows and has check_applied compare them with the migration's version and
// SHA-384 checksum; the schema SQL runs only when no row is recorded. The read and check happen
// twice, first outside a transaction and again inside an IMMEDIATE one, because another process
// may have migrated in between.
std::string sha384(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha384(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

namespace {

constexpr std::string_view kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS _brenk_migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ")";

// `checksum` holds raw digest bytes, not hex, so it compares directly with what sha384() returns.
struct Applied {
  std::int64_t version;
  bool success;
  std::string checksum;
};

Result<std::vector<Applied>> read_applied(sqlite::Connection& connection) {
  auto stmt = connection.prepare("SELECT version, success, checksum FROM _brenk_migrations ORDER BY version");
  if (!stmt) return std::move(stmt).error();
  std::vector<Applied> applied;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    // Copied into a string of its own below, since SQLite's column memory lasts only until the
    // next step.
    auto blob = stmt->column_blob(2);
    applied.push_back({stmt->column_int64(0), stmt->column_int64(1) != 0, std::string(blob.begin(), blob.end())});
  }
  return applied;
}

// Checks what the database recorded against the one known migration; true
// when version 1 is already applied.
Result<bool> check_applied(const std::vector<Applied>& applied, const Migration& migration,
                           const std::string& checksum) {
  // Stays false for an empty list, which tells the caller to run the migration. A failed row is
  // reported first, whatever its version or checksum.
  bool done = false;
  for (const auto& entry : applied) {
    if (!entry.success) {
      return make_error("migration {} is partially applied; fix and remove row from `_brenk_migrations` table",
                        entry.version);
    }
    if (entry.version != migration.version) {
      return make_error("migration {} was previously applied but is missing in the resolved migrations",
                        entry.version);
    }
    // The checksum covers every byte of the SQL text, so even a changed space or comment in it
    // makes databases that are already migrated fail here.
    if (entry.checksum != checksum) {
      return make_error("migration {} was previously applied but has been modified", entry.version);
    }
    done = true;
  }
  return done;
}

}  // namespace

Status apply_migrations(sqlite::Connection& connection) {
  BRENK_TRY(connection.exec(kCreateBookkeeping));
  const Migration& migration = schema_migration();
  const std::string checksum = sha384(migration.sql);

  auto applied = read_applied(connection);
  if (!applied) return std::move(applied).error();
  auto done = check_applied(*applied, migration, checksum);
  if (!done) return std::move(done).error();
  // The usual way out on later starts, without taking the write lock.
  if (*done) return {};

  // IMMEDIATE: a second process starting at the same moment waits here and
  // then finds the migration recorded.
  auto transaction = sqlite::Transaction::begin(connection, sqlite::Transaction::Mode::Immediate);
  if (!transaction) return std::move(transaction).error();
  applied = read_applied(connection);
  if (!applied) return std::move(applied).error();
  done = check_applied(*applied, migration, checksum);
  if (!done) return std::move(done).error();
  // Another process recorded the migration first; the commit just ends the transaction.
  if (*done) return transaction->commit();

  auto started = std::chrono::steady_clock::now();
  BRENK_TRY(connection.exec(migration.sql));
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  // Inserted in the same transaction as the schema, so both become durable together. The execution
  // time is in nanoseconds.
  auto record = connection.prepare(
      "INSERT INTO _brenk_migrations (version, description, success, checksum, execution_time) "
      "VALUES (?, ?, TRUE, ?, ?)");
  if (!record) return std::move(record).error();
  record->bind(1, migration.version).bind(2, migration.description);
  record->bind_blob(3, checksum.data(), checksum.size()).bind(4, static_cast<std::int64_t>(elapsed.count()));
  BRENK_TRY(record->run());
  return transaction->commit();
}

}  // namespace brenk::app_db
