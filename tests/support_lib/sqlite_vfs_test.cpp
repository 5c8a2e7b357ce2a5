// tests/support_lib/sqlite_vfs_test.cpp
//
// Connections write each WAL frame as one header-and-page write. What is on
// disk must be exactly what SQLite's own unix VFS would have written: other
// connections through the plain VFS read the same rows, a copy of the
// database and its WAL taken between commits recovers every committed
// transaction (recovery checks every frame's checksum), a writer killed
// at any moment loses no transaction it had committed, and a commit that
// failed never comes back after a restart.
#include "support/sqlite_vfs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "support/sqlite.h"
#include "testing/temp_dir.h"

namespace brenk::sqlite {
namespace {

namespace fs = std::filesystem;

OpenOptions wal_options(int cache_pages) {
  OpenOptions options;
  options.setup = {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA wal_autocheckpoint = 0",
                   "PRAGMA cache_size = " + std::to_string(cache_pages)};
  return options;
}

// Rows id -> text as read through SQLite's own default VFS.
std::map<std::int64_t, std::string> read_plain(const fs::path& path, std::string* integrity) {
  sqlite3* db = nullptr;
  std::map<std::int64_t, std::string> rows;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") != SQLITE_OK) {
    sqlite3_close_v2(db);
    ADD_FAILURE() << "cannot open " << path;
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, body FROM t ORDER BY id", -1, &stmt, nullptr);
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    rows[sqlite3_column_int64(stmt, 0)] = text ? text : "";
  }
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
  if (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    *integrity = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return rows;
}

// Equal row sets, or where they first differ (rows are long: never printed whole).
::testing::AssertionResult same_rows(const std::map<std::int64_t, std::string>& actual,
                                     const std::map<std::int64_t, std::string>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  auto result = ::testing::AssertionFailure() << actual.size() << " rows read, " << expected.size() << " expected";
  for (const auto& [id, text] : expected) {
    auto found = actual.find(id);
    if (found == actual.end()) return result << "; row " << id << " is missing";
    if (found->second != text) return result << "; row " << id << " differs";
  }
  return result << "; rows that should not be there";
}

// A copy of the database file and its WAL (without the wal-index), as a
// crash between two commits would leave them: opening it recovers the WAL.
fs::path copy_as_after_crash(const fs::path& db, const fs::path& to) {
  fs::create_directories(to);
  fs::copy_file(db, to / "copy.db");
  fs::copy_file(fs::path(db.string() + "-wal"), to / "copy.db-wal");
  return to / "copy.db";
}

TEST(SqliteVfs, WalFramesOnDiskAreWhatTheDefaultVfsReadsAndRecovers) {
  brenk::testing::TempDir dir;
  // A page cache of 8 pages makes the big transactions spill pages into the
  // WAL before their commit and write some of them again (frames rewritten
  // in place, checksums rewritten), besides the plain one-frame-at-a-time
  // appends of the small ones.
  auto opened = Connection::open(dir / "t.db", wal_options(8));
  ASSERT_TRUE(opened) << opened.error().message;
  Connection db = std::move(*opened);
  ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"));
  ASSERT_TRUE(db.exec("CREATE INDEX t_body ON t (body)"));
  const std::uint64_t merged_before = detail::merged_wal_frames();

  std::mt19937 random(7);
  std::map<std::int64_t, std::string> expected;
  auto body = [&](std::int64_t id, int round) {
    std::string text = std::to_string(id) + ":" + std::to_string(round) + ":";
    text.append(random() % 1500, static_cast<char>('a' + random() % 26));
    return text;
  };
  for (int round = 0; round < 40; ++round) {
    auto transaction = Transaction::begin(db, Transaction::Mode::Immediate);
    ASSERT_TRUE(transaction);
    const int writes = round % 10 == 9 ? 600 : 1 + static_cast<int>(random() % 20);
    for (int i = 0; i < writes; ++i) {
      const std::int64_t id = 1 + static_cast<std::int64_t>(random() % 400);
      if (random() % 7 == 0 && expected.count(id) != 0) {
        auto remove = db.prepare("DELETE FROM t WHERE id = ?");
        ASSERT_TRUE(remove);
        remove->bind(1, id);
        ASSERT_TRUE(remove->run());
        expected.erase(id);
        continue;
      }
      std::string text = body(id, round);
      auto upsert = db.prepare("INSERT INTO t (id, body) VALUES (?, ?) ON CONFLICT (id) DO UPDATE SET body = excluded.body");
      ASSERT_TRUE(upsert);
      upsert->bind_all(id, text);
      ASSERT_TRUE(upsert->run());
      expected[id] = std::move(text);
    }
    ASSERT_TRUE(transaction->commit());
    if (round == 20) {
      std::string integrity;
      EXPECT_TRUE(same_rows(read_plain(copy_as_after_crash(dir / "t.db", dir / "mid"), &integrity), expected));
      EXPECT_EQ(integrity, "ok");
    }
  }
  // A rolled-back transaction after the last commit leaves frames that no
  // reader and no recovery may take.
  {
    auto transaction = Transaction::begin(db, Transaction::Mode::Immediate);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db.exec("UPDATE t SET body = body || 'x'"));
    ASSERT_TRUE(transaction->rollback());
  }
  EXPECT_GT(detail::merged_wal_frames(), merged_before) << "frames were written in two calls";

  std::string integrity;
  EXPECT_TRUE(same_rows(read_plain(dir / "t.db", &integrity), expected)) << "live database through the plain VFS";
  EXPECT_EQ(integrity, "ok");
  EXPECT_TRUE(same_rows(read_plain(copy_as_after_crash(dir / "t.db", dir / "end"), &integrity), expected))
      << "recovered copy";
  EXPECT_EQ(integrity, "ok");

  ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  EXPECT_TRUE(same_rows(read_plain(dir / "t.db", &integrity), expected)) << "after a checkpoint";
  EXPECT_EQ(integrity, "ok");
}

TEST(SqliteVfs, FramesHeldByARolledBackTransactionNeverLandOverALaterWriters) {
  brenk::testing::TempDir dir;
  // A page cache of 8 pages: the big update spills frames into the log
  // before its rollback, which are never written out by a commit.
  auto opened = Connection::open(dir / "t.db", wal_options(8));
  ASSERT_TRUE(opened) << opened.error().message;
  std::optional<Connection> first(std::move(*opened));
  ASSERT_TRUE(first->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"));
  std::map<std::int64_t, std::string> expected;
  for (std::int64_t id = 1; id <= 300; ++id) expected[id] = std::string(900, static_cast<char>('a' + id % 26));
  {
    auto transaction = Transaction::begin(*first, Transaction::Mode::Immediate);
    ASSERT_TRUE(transaction);
    for (const auto& [id, body] : expected) ASSERT_TRUE(first->execute("INSERT INTO t VALUES (?, ?)", id, body));
    ASSERT_TRUE(transaction->commit());
  }
  {
    auto transaction = Transaction::begin(*first, Transaction::Mode::Immediate);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(first->exec("UPDATE t SET body = upper(body)"));
    ASSERT_TRUE(transaction->rollback());
  }
  // Another connection now writes frames where the rolled-back ones were,
  // and commits them.
  auto second = Connection::open(dir / "t.db", wal_options(2000));
  ASSERT_TRUE(second) << second.error().message;
  for (std::int64_t id = 1; id <= 300; id += 3) {
    expected[id] = std::string(700, static_cast<char>('A' + id % 26));
    ASSERT_TRUE(second->execute("UPDATE t SET body = ? WHERE id = ?", expected[id], id));
  }
  // The first connection's log is touched again: a read, then closing.
  {
    auto count = first->prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(count && *count->step());
    EXPECT_EQ(count->column_int64(0), 300);
  }
  first.reset();

  std::string integrity;
  EXPECT_TRUE(same_rows(read_plain(dir / "t.db", &integrity), expected)) << "live database";
  EXPECT_EQ(integrity, "ok");
  EXPECT_TRUE(same_rows(read_plain(copy_as_after_crash(dir / "t.db", dir / "copy"), &integrity), expected))
      << "recovered copy";
  EXPECT_EQ(integrity, "ok");
}

TEST(SqliteVfs, KilledWriterLosesNoCommittedTransaction) {
  brenk::testing::TempDir dir;
  const fs::path path = dir / "t.db";
  {
    auto opened = Connection::open(path, wal_options(2000));
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(opened->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"));
  }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The writer: commits row after row and reports each commit, until killed.
    close(pipe_fds[0]);
    auto opened = Connection::open(path, wal_options(2000));
    if (!opened) _exit(2);
    if (!opened->exec("PRAGMA wal_autocheckpoint = 50")) _exit(2);
    for (std::int64_t id = 1;; ++id) {
      auto insert = opened->prepare("INSERT INTO t (id, body) VALUES (?, ?)");
      if (!insert) _exit(3);
      insert->bind_all(id, std::string(static_cast<size_t>(100 + id % 3000), static_cast<char>('a' + id % 26)));
      if (!insert->run()) _exit(4);
      if (write(pipe_fds[1], &id, sizeof id) != sizeof id) _exit(5);
    }
  }
  close(pipe_fds[1]);
  std::int64_t committed = 0;
  while (committed < 300) {
    ASSERT_EQ(read(pipe_fds[0], &committed, sizeof committed), static_cast<ssize_t>(sizeof committed));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
  std::int64_t more = 0;
  while (read(pipe_fds[0], &more, sizeof more) == static_cast<ssize_t>(sizeof more)) committed = more;
  close(pipe_fds[0]);

  std::string integrity;
  auto rows = read_plain(path, &integrity);
  EXPECT_EQ(integrity, "ok");
  ASSERT_GE(static_cast<std::int64_t>(rows.size()), committed);
  std::int64_t next = 1;
  for (const auto& [id, body] : rows) {
    ASSERT_EQ(id, next++);
    EXPECT_TRUE(body == std::string(static_cast<size_t>(100 + id % 3000), static_cast<char>('a' + id % 26)))
        << "row " << id << " differs";
  }
}

// A write that fails once (the file size limit is lifted again as soon as
// a write passes it), as a disk that fills and is freed would fail.
void lift_file_size_limit(int) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(SqliteVfs, FramesOfAFailedCommitNeverReachTheLogLater) {
  brenk::testing::TempDir dir;
  const fs::path path = dir / "t.db";
  std::map<std::int64_t, std::string> expected;
  {
    auto opened = Connection::open(path, wal_options(2000));
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(opened->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"));
    for (std::int64_t id = 1; id <= 20; ++id) {
      expected[id] = std::string(300, static_cast<char>('a' + id % 26));
      ASSERT_TRUE(opened->execute("INSERT INTO t VALUES (?, ?)", id, expected[id]));
    }
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The writer: one commit that cannot be written, told so, and then a
    // crash with the log left as it is (no checkpoint at close).
    auto opened = Connection::open(path, wal_options(2000));
    if (!opened || !opened->execute("INSERT INTO t VALUES (?, ?)", std::int64_t{21}, std::string(300, 'v'))) _exit(2);
    struct stat log {};
    if (::stat((path.string() + "-wal").c_str(), &log) != 0 || log.st_size == 0) _exit(3);
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    limit.rlim_cur = static_cast<rlim_t>(log.st_size);
    if (signal(SIGXFSZ, lift_file_size_limit) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    {
      auto transaction = Transaction::begin(*opened, Transaction::Mode::Immediate);
      if (!transaction) _exit(5);
      for (std::int64_t id = 100; id < 110; ++id) {
        if (!opened->execute("INSERT INTO t VALUES (?, ?)", id, std::string(300, 'x'))) _exit(5);
      }
      if (transaction->commit()) _exit(6);
    }
    // The connection goes on reading after the failure, as the app would.
    auto count = opened->prepare("SELECT count(*) FROM t");
    if (!count || !*count->step() || count->column_int64(0) != 21) _exit(7);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "2: first commit, 3: no log, 4: limit, 5: writes, 6: the commit succeeded, "
                                       "7: rows after the failure";
  expected[21] = std::string(300, 'v');

  std::string integrity;
  EXPECT_TRUE(same_rows(read_plain(copy_as_after_crash(path, dir / "copy"), &integrity), expected))
      << "recovered copy";
  EXPECT_EQ(integrity, "ok");
  EXPECT_TRUE(same_rows(read_plain(path, &integrity), expected)) << "reopened database";
  EXPECT_EQ(integrity, "ok");
}

}  // namespace
}  // namespace brenk::sqlite
