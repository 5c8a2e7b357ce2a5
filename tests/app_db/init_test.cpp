// tests/app_db/init_test.cpp
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_db/app_db.h"
#include "shell/shell.h"
#include "testing/test_app.h"

namespace brenk::app_db {
namespace {

namespace fs = std::filesystem;
using brenk::testing::TempDir;
using brenk::testing::TestApp;
// The patch eras are seeded by start-up, right after the database opens.
using shell::start_core;

// Gives the permission bits without the file type. A path that stat cannot read gives 0, which
// equals none of the expected modes, so a missing file fails the comparison.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// Returns the first column of every row as text, which is why the tests compare numbers as strings
// such as "66". SQL that cannot be prepared fails the test and gives an empty list.
std::vector<std::string> query(sqlite::Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().message;
  std::vector<std::string> out;
  if (!stmt) return out;
  while (*stmt->step()) out.push_back(stmt->column_text(0));
  return out;
}

// Borrows a connection from the app's own pool, so the query sees the database that start-up
// opened. The lease is held until the rows have been copied out.
std::vector<std::string> query(app::App& app, std::string_view sql) {
  auto pool = app_db_pool(app);
  EXPECT_TRUE(pool) << pool.error().message;
  auto lease = pool->acquire();
  return query(lease->connection(), sql);
}

// Writes rows into a WAL-mode database in a child process that then dies
// without closing it, as a crashed older version would: the rows live only
// in the -wal file.
void write_then_crash(const fs::path& db_path, int rows) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which runs no destructors. Closing the connection normally
  // would let SQLite copy the log into the main file and delete it, and the rows would no longer
  // be in the -wal alone. Turning wal_autocheckpoint off prevents the same copy during the
  // inserts.
  if (child == 0) {
    auto db = sqlite::Connection::open(db_path);
    if (!db || !db->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE kept (n INTEGER)")) {
      ::_exit(1);
    }
    for (int i = 0; i < rows; ++i) {
      if (!db->exec(fmt::format("INSERT INTO kept VALUES ({})", i))) ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A failed step in the child shows up here as exit code 1, since a test failure noted in the
  // child's memory would not reach this process.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(InitAppDbTest, FirstStartCreatesPrivateFilesSchemaAndSeeds) {
  TestApp t;
  ASSERT_TRUE(start_core(t.app()));
  const fs::path db = t.data_dir() / "brenk.db";
  EXPECT_EQ(mode_of(t.data_dir()), 0700u);
  EXPECT_EQ(mode_of(db), 0600u);
  // The pool keeps a connection open, so the WAL companions exist now.
  for (const char* suffix : {"-wal", "-shm"}) {
    // Rows reach the log before the main file, so the companions must be as private as the
    // database.
    SCOPED_TRACE(suffix);
    EXPECT_EQ(mode_of(db.string() + suffix), 0600u);
  }
  EXPECT_EQ(query(t.app(), "SELECT count(*) FROM patches"), std::vector<std::string>{"66"});
  EXPECT_EQ(query(t.app(), "SELECT count(*) FROM patch_sync_meta"), std::vector<std::string>{"1"});
  // Joins the record into one string: version 1, the description "create schema", success 1 and a
  // checksum of 48 bytes. The single element also shows that one migration was recorded.
  EXPECT_EQ(query(t.app(), "SELECT version || ' ' || description || ' ' || success || ' ' || length(checksum) "
                           "FROM _brenk_migrations"),
            std::vector<std::string>{"1 create schema 1 48"});
  EXPECT_EQ(app_db_url(t.app()), "sqlite:" + db.string());
  EXPECT_EQ(app_db_pool(t.app())->path(), db);
}

TEST(InitAppDbTest, SecondStartRunsNothingAndKeepsData) {
  TempDir dir;
  // The folders belong to the TempDir and not to an App, so the second App finds what the first
  // one left.
  auto paths = app::AppPaths::with_dirs(dir / "data", dir / "config");
  std::string recorded;
  {
    app::App app(paths, nullptr);
    ASSERT_TRUE(start_core(app));
    // Both values are recorded when a migration runs, so finding the same pair after the second
    // start shows that it did not run again.
    recorded = query(app, "SELECT installed_on || ' ' || execution_time FROM _brenk_migrations").at(0);
    auto pool = app_db_pool(app);
    auto lease = pool->acquire();
    // The renamed patch shows whether seeding overwrites rows that exist, and the cache row below
    // whether the second start empties a table.
    ASSERT_TRUE(lease->connection().exec("UPDATE patches SET name = 'Renamed' WHERE wingman_id = '26-04'"));
    ASSERT_TRUE(lease->connection().exec("INSERT INTO rss_cache VALUES ('f', 1, 'x')"));
  }
  app::App app(paths, nullptr);
  auto again = start_core(app);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(query(app, "SELECT installed_on || ' ' || execution_time FROM _brenk_migrations"),
            std::vector<std::string>{recorded});
  EXPECT_EQ(query(app, "SELECT name FROM patches WHERE wingman_id = '26-04'"), std::vector<std::string>{"Renamed"});
  EXPECT_EQ(query(app, "SELECT count(*) FROM patches"), std::vector<std::string>{"66"});
  EXPECT_EQ(query(app, "SELECT data FROM rss_cache"), std::vector<std::string>{"x"});
  // Calling it again in the same process accepts the same URL.
  EXPECT_TRUE(start_core(app));
}

TEST(InitAppDbTest, AccessorsBeforeAndAfterAFailedMigration) {
  TestApp t;
  EXPECT_EQ(app_db_pool(t.app()).error().message, "App database URL is not initialized");
  EXPECT_EQ(app_db_pool_blocking(t.app()).error().message, "App database URL is not initialized");
  EXPECT_EQ(app_db_url(t.app()), std::nullopt);

  // A database recorded with another text of version 1.
  fs::create_directories(t.data_dir());
  {
    // The inner block closes this connection before init_app_db opens the file itself.
    auto db = sqlite::Connection::open(t.data_dir() / "brenk.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(apply_migrations(*db));
    // One zero byte cannot equal the 48-byte checksum of version 1, so the migrator takes its text
    // as changed.
    ASSERT_TRUE(db->exec("UPDATE _brenk_migrations SET checksum = x'00'"));
  }
  auto failed = init_app_db(t.app());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Cannot apply database migrations: migration 1 was previously applied but has been modified");
  const std::string url = "sqlite:" + (t.data_dir() / "brenk.db").string();
  // The URL is known even though the migration failed, so the accessor now says "not loaded" and
  // no longer "not initialized".
  EXPECT_EQ(app_db_pool(t.app()).error().message, fmt::format("Database '{}' is not loaded", url));
}

TEST(InitAppDbTest, MigratorRefusesWhatItDoesNotKnow) {
  // Each statement alters a correctly migrated database: one records a version 2 that the program
  // does not have, the other marks version 1 as unfinished.
  struct Case {
    const char* tamper;
    const char* error;
  } cases[] = {
      {"INSERT INTO _brenk_migrations (version, description, success, checksum, execution_time) "
       "VALUES (2, 'future', TRUE, x'00', 0)",
       "Cannot apply database migrations: migration 2 was previously applied but is missing in the resolved migrations"},
      {"UPDATE _brenk_migrations SET success = FALSE",
       "Cannot apply database migrations: migration 1 is partially applied; fix and remove row from "
       "`_brenk_migrations` table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tamper);
    // A new app and folder for every case, so one altered table does not carry over to the next.
    TestApp t;
    fs::create_directories(t.data_dir());
    {
      auto db = sqlite::Connection::open(t.data_dir() / "brenk.db");
      ASSERT_TRUE(apply_migrations(*db));
      ASSERT_TRUE(db->exec(c.tamper));
    }
    EXPECT_EQ(init_app_db(t.app()).error().message, c.error);
  }
}

TEST(InitAppDbTest, MigrationFailureLeavesNoTableBehind) {
  TestApp t;
  fs::create_directories(t.data_dir());
  {
    // A view named like a table of the schema: its CREATE TABLE IF NOT
    // EXISTS passes, and the index on it fails half-way through the text.
    auto db = sqlite::Connection::open(t.data_dir() / "brenk.db");
    ASSERT_TRUE(db->exec("CREATE VIEW groups AS SELECT 1"));
  }
  auto failed = init_app_db(t.app());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Cannot apply database migrations: views may not be indexed")
      << failed.error().message;
  auto db = sqlite::Connection::open(t.data_dir() / "brenk.db");
  // evtcs belongs to the same schema text, so its absence shows that a failure in one statement
  // leaves no part of the text applied.
  EXPECT_EQ(query(*db, "SELECT count(*) FROM sqlite_schema WHERE name = 'evtcs'"), std::vector<std::string>{"0"});
  // The query works, so the bookkeeping table outlives the failure, but it is empty: version 1 is
  // not recorded as applied or half applied.
  EXPECT_EQ(query(*db, "SELECT count(*) FROM _brenk_migrations"), std::vector<std::string>{"0"});
}

TEST(InitAppDbTest, OlderTagsTableGetsNoAutoProcessColumn) {
  TestApp t;
  fs::create_directories(t.data_dir());
  {
    auto db = sqlite::Connection::open(t.data_dir() / "brenk.db");
    // This table lacks no_auto_process. Creating the schema with IF NOT EXISTS leaves an existing
    // table as it is, so the column has to be added by a step of its own.
    ASSERT_TRUE(db->exec("CREATE TABLE tags (tag_id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                         "color TEXT NOT NULL DEFAULT '#c5a369', icon TEXT NOT NULL DEFAULT 'star_full', "
                         "no_auto_upload INTEGER DEFAULT 0)"));
  }
  ASSERT_TRUE(init_app_db(t.app()));
  // There is one result row per matching column, so a single "0" proves that the column exists and
  // that its default is 0. A column without a default would read "-", and a missing column would
  // give no row.
  EXPECT_EQ(query(t.app(), "SELECT coalesce(dflt_value, '-') FROM pragma_table_info('tags') WHERE name = 'no_auto_process'"),
            std::vector<std::string>{"0"});
}

TEST(InitAppDbTest, LegacyDatabaseMovesWithItsWal) {
  TestApp t;
  fs::create_directories(t.config_dir());
  const fs::path legacy = t.config_dir() / "brenk.db";
  // The table itself is in the -wal as well as its 25 rows, so moving the main file alone would
  // make the query on kept fail outright.
  write_then_crash(legacy, 25);
  ASSERT_TRUE(fs::exists(legacy.string() + "-wal"));
  fs::remove(legacy.string() + "-shm");  // a missing companion is skipped

  auto opened = start_core(t.app());
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_FALSE(fs::exists(legacy.string() + "-wal"));
  EXPECT_EQ(query(t.app(), "SELECT count(*) FROM kept"), std::vector<std::string>{"25"})
      << "rows committed only to the WAL survive the move";
  // The moved database came without the app's schema, so this count shows that migration and
  // seeding ran on it after the move.
  EXPECT_EQ(query(t.app(), "SELECT count(*) FROM patches"), std::vector<std::string>{"66"});
}

TEST(InitAppDbTest, InterruptedLegacyMoveResumesOnNextStart) {
  TestApp t;
  fs::create_directories(t.config_dir());
  fs::create_directories(t.data_dir());
  const fs::path legacy = t.config_dir() / "brenk.db";
  write_then_crash(legacy, 3);
  // A move cut short after the companions: they are at the new place, the
  // main file is not.
  fs::rename(legacy.string() + "-wal", (t.data_dir() / "brenk.db-wal").string());
  fs::rename(legacy.string() + "-shm", (t.data_dir() / "brenk.db-shm").string());
  // The main file still has to be moved although its companions are already at the new place and
  // gone from the old one. They must be kept as they are, because the 3 rows are in that -wal.
  ASSERT_TRUE(init_app_db(t.app()));
  EXPECT_EQ(query(t.app(), "SELECT count(*) FROM kept"), std::vector<std::string>{"3"});
}

TEST(InitAppDbTest, LegacyDatabaseBesideAnExistingOneIsLeftAlone) {
  TestApp t;
  fs::create_directories(t.config_dir());
  fs::create_directories(t.data_dir());
  // This text is no SQLite database. If it took the place of the existing one, init_app_db would
  // fail, and if it were moved away or changed, the comparison at the end would.
  brenk::testing::write_file(t.config_dir() / "brenk.db", "legacy bytes");
  ASSERT_TRUE(sqlite::Connection::open(t.data_dir() / "brenk.db"));
  ASSERT_TRUE(init_app_db(t.app()));
  EXPECT_EQ(brenk::testing::read_file(t.config_dir() / "brenk.db"), "legacy bytes");
}

TEST(InitAppDbTest, UnresolvableFoldersAndUncreatableDirectory) {
  {
    // An Error in place of a path stands for a folder that cannot be resolved. The same text from
    // app_db_path shows that it needs the data folder too.
    app::App app(app::AppPaths::with_dirs(Error("unknown path"), fs::path("/tmp")), nullptr);
    EXPECT_EQ(init_app_db(app).error().message, "Cannot resolve app data dir: unknown path");
    EXPECT_EQ(app_db_path(app).error().message, "Cannot resolve app data dir: unknown path");
  }
  {
    TempDir dir;
    app::App app(app::AppPaths::with_dirs(dir / "data", Error("unknown path")), nullptr);
    EXPECT_EQ(init_app_db(app).error().message, "Cannot resolve app config dir: unknown path");
  }
  {
    TempDir dir;
    // A plain file where a parent folder is needed makes creating the directory fail for any user,
    // root included, which removed write permission would not.
    brenk::testing::write_file(dir / "file", "x");
    app::App app(app::AppPaths::with_dirs(dir / "file/data", dir / "config"), nullptr);
    EXPECT_EQ(init_app_db(app).error().message,
              fmt::format("Cannot create database directory '{}': Not a directory", (dir / "file/data").string()));
  }
}

}  // namespace
}  // namespace brenk::app_db
