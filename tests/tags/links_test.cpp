// tests/tags/links_test.cpp
// Tags on logs: the single-log and bulk commands with their events, and the
// set-based bulk statements against the pair-by-pair ones.
#include <gtest/gtest.h>

#include "library_gen/library_gen.h"
#include "testing/pipeline_app.h"
#include "tags/detail/bulk.h"
#include "tags/tags.h"

namespace brenk::tags {
namespace {

using json = app::Json;
using testing::PipelineApp;

// Drives the tag-link commands through the dispatcher against two seeded logs and three seeded
// tags, then runs the bulk functions beside their literal counterparts on generated libraries. The
// fixture spells the link table as one string in rowid order, so insertion order is part of what a
// test expects. Event counts come from a sink that is not cleared between steps, so each expected
// number is a running total for its test.
class TagLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.exec("INSERT INTO evtcs (path, status) VALUES ('/l/a', 'parsed'), ('/l/b', 'parsed')");
    p_.exec("INSERT INTO tags (tag_id, name) VALUES ('x', 'X'), ('y', 'Y'), ('z', 'Z')");
  }
  // "path:tag" of every link in rowid order.
  std::string links() {
    // group_concat over no rows gives NULL, which COALESCE turns into an empty string, so an empty
    // table compares equal to "".
    return p_.text("SELECT COALESCE(group_concat(path || ':' || tag_id, ' '), '') FROM "
                   "(SELECT path, tag_id FROM evtc_tags ORDER BY rowid)");
  }
  Status call(std::string_view name, json args) {
    auto answer = p_.call(name, std::move(args));
    if (!answer) return answer.error();
    // A link command that succeeds must answer with JSON null; a failure has already been returned
    // to the test as its error.
    EXPECT_EQ(json(*answer), nullptr);
    return {};
  }
  PipelineApp p_;
};

TEST_F(TagLinks, SingleLogCommandsSendTheRowAfterEveryStatement) {
  ASSERT_TRUE(call("evtc_tags_add", {{"path", "/l/a"}, {"tagId", "x"}}));
  ASSERT_TRUE(call("evtc_tags_add", {{"path", "/l/a"}, {"tagId", "x"}}));  // already there
  ASSERT_TRUE(call("evtc_tags_remove", {{"path", "/l/a"}, {"tagId", "y"}}));  // not there
  ASSERT_TRUE(call("evtc_tags_add", {{"path", "/l/none"}, {"tagId", "X"}}));  // no log, other case
  EXPECT_EQ(links(), "/l/a:x /l/none:X");
  // The two adds and the remove on /l/a count even where they changed nothing: 3. The add on
  // /l/none stores its link but sends no event.
  EXPECT_EQ(p_.sink().count("local_logs:row_updated"), 3u);  // none for the path without a log

  ASSERT_TRUE(call("evtc_tags_set", {{"path", "/l/a"}, {"tagIds", {"y", "y", "ghost", "z"}}}));
  // Setting replaces the whole list: /l/a:x is gone and the new links follow /l/none:X because
  // their rowids are later. The repeated y is stored once, and ghost is linked although no such
  // tag exists.
  EXPECT_EQ(links(), "/l/none:X /l/a:y /l/a:ghost /l/a:z");
  auto tags = p_.call("tags_get_for_evtc", {{"path", "/l/a"}});
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->size(), 2u);  // the link to a missing tag is not listed
  ASSERT_TRUE(call("evtc_tags_set", {{"path", "/l/a"}, {"tagIds", json::array()}}));
  EXPECT_EQ(links(), "/l/none:X");
  // The three earlier events plus one for each of the two sets, the emptying one included.
  EXPECT_EQ(p_.sink().count("local_logs:row_updated"), 5u);

  // A failing set keeps the old list and sends nothing.
  ASSERT_TRUE(call("evtc_tags_set", {{"path", "/l/b"}, {"tagIds", {"x"}}}));
  // The trigger refuses only the tag id 'bad', so the next set fails on one element of an
  // otherwise acceptable list.
  p_.exec("CREATE TRIGGER refuse BEFORE INSERT ON evtc_tags WHEN NEW.tag_id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = call("evtc_tags_set", {{"path", "/l/b"}, {"tagIds", {"y", "bad"}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "refused");
  // /l/b still has x and did not gain y, so both the removal of the old list and any insert made
  // before the refusal were undone.
  EXPECT_EQ(links(), "/l/none:X /l/b:x");
  EXPECT_EQ(p_.sink().count("local_logs:row_updated"), 6u);

  auto wrong = p_.call("evtc_tags_set", {{"path", "/l/b"}, {"tagIds", "x"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "invalid args `tagIds` for command `evtc_tags_set`: invalid type: string \"x\", expected a sequence");
}

TEST_F(TagLinks, BulkCommandsChangeEveryPairInOneTransactionAndAskForOneRefresh) {
  ASSERT_TRUE(call("evtc_tags_add_bulk", {{"paths", {"/l/a", "/l/b"}}, {"tagIds", {"x", "y"}}}));
  EXPECT_EQ(links(), "/l/a:x /l/a:y /l/b:x /l/b:y");
  // Two paths times two tags make four pairs, yet there is one refresh and no event per row.
  EXPECT_EQ(p_.sink().count("local_logs:refresh_requested"), 1u);
  EXPECT_EQ(p_.sink().count("local_logs:row_updated"), 0u);

  // Of the four pairs only /l/a:y is linked; the others, including those of the unknown path /l/c,
  // are passed over without an error.
  ASSERT_TRUE(call("evtc_tags_remove_bulk", {{"paths", {"/l/a", "/l/c"}}, {"tagIds", {"y", "z"}}}));
  EXPECT_EQ(links(), "/l/a:x /l/b:x /l/b:y");
  for (const json& args : {json{{"paths", json::array()}, {"tagIds", {"x"}}}, json{{"paths", {"/l/a"}}, {"tagIds", json::array()}}}) {
    ASSERT_TRUE(call("evtc_tags_add_bulk", args));
    ASSERT_TRUE(call("evtc_tags_remove_bulk", args));
  }
  // One from the first add, one from the remove, and four from the loop: two argument sets times
  // two commands. An empty list changes no link but still asks for a refresh.
  EXPECT_EQ(p_.sink().count("local_logs:refresh_requested"), 6u);
  EXPECT_EQ(links(), "/l/a:x /l/b:x /l/b:y");

  // A failure part way leaves every link as it was and sends nothing.
  p_.exec("CREATE TRIGGER refuse BEFORE INSERT ON evtc_tags WHEN NEW.path = '/l/b' AND NEW.tag_id = 'z' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger would accept /l/a:z on its own, so its absence afterwards shows that the whole
  // batch was rolled back.
  auto failed = call("evtc_tags_add_bulk", {{"paths", {"/l/a", "/l/b"}}, {"tagIds", {"z"}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "refused");
  EXPECT_EQ(links(), "/l/a:x /l/b:x /l/b:y");
  EXPECT_EQ(p_.sink().count("local_logs:refresh_requested"), 6u);
}

TEST(TagLinksBulkForms, SetBasedStatementsLeaveTheRowsOfOneStatementPerPair) {
  testing::TempDir dir;
  // Each database is migrated and filled with the same options. The comparisons below rely on the
  // generator producing the same rows every time.
  auto open = [&](const char* name) {
    auto db = sqlite::Connection::open(dir / name, {true, false, app_db::connection_pragmas()});
    EXPECT_TRUE(db);
    EXPECT_TRUE(app_db::apply_migrations(*db));
    tools::LibraryOptions options;
    options.logs = 300;
    EXPECT_TRUE(tools::generate_library(*db, options));
    return std::move(*db);
  };
  sqlite::Connection literal = open("literal.db"), built = open("built.db");
  std::vector<std::string> paths, tags;
  auto stmt = literal.prepare("SELECT path FROM evtcs ORDER BY start_time_unix LIMIT 120");
  while (*stmt->step()) paths.push_back(stmt->column_text(0));
  // With the two extra entries there are 122 paths. The repeat must not produce second links, and
  // the last path has no row in evtcs.
  paths.push_back(paths[3]);             // a repeat
  paths.push_back("/elsewhere/é.zevtc");  // no log
  auto tag_stmt = literal.prepare("SELECT tag_id FROM tags ORDER BY name LIMIT 3");
  while (*tag_stmt->step()) tags.push_back(tag_stmt->column_text(0));
  tags.push_back("free-text");

  // Stricter than links below: it includes the rowids themselves, so it suits only databases whose
  // links were inserted in the same way.
  auto rows = [](sqlite::Connection& db) {
    std::vector<std::string> out;
    auto s = db.prepare("SELECT rowid, path, tag_id FROM evtc_tags ORDER BY rowid");
    while (*s->step()) out.push_back(std::to_string(s->column_int64(0)) + " " + s->column_text(1) + " " + s->column_text(2));
    return out;
  };
  // The links as statements see them: each log's tags in rowid order (as
  // the path index gives them), and how many rowids the new rows took.
  auto links = [](sqlite::Connection& db) {
    std::vector<std::string> out;
    auto s = db.prepare("SELECT path, group_concat(tag_id, ' ') FROM (SELECT path, tag_id FROM evtc_tags "
                        "ORDER BY path, rowid) GROUP BY path ORDER BY path");
    while (*s->step()) out.push_back(s->column_text(0) + ": " + s->column_text(1));
    // Equal span and equal count mean that both forms used up as many rowids, even if they handed
    // them to the logs in a different order.
    auto span = db.prepare("SELECT MAX(rowid) - MIN(rowid), COUNT(*) FROM evtc_tags");
    if (*span->step()) out.push_back(span->column_text(0) + " " + span->column_text(1));
    return out;
  };
  const std::vector<std::string> some_tags(tags.begin(), tags.begin() + 2);
  ASSERT_TRUE(detail::link_tags_bulk_literal(literal, paths, tags));
  ASSERT_TRUE(link_tags_bulk(built, paths, tags));
  EXPECT_EQ(links(built), links(literal));
  // Only the first 70 paths and two of the four tags are unlinked, so links must survive both on
  // those logs and on the rest.
  const std::vector<std::string> half(paths.begin(), paths.begin() + 70);
  ASSERT_TRUE(detail::unlink_tags_bulk_literal(literal, half, some_tags));
  ASSERT_TRUE(unlink_tags_bulk(built, half, some_tags));
  EXPECT_EQ(links(built), links(literal));
  // Guards against the two tables agreeing merely because little is left in them.
  EXPECT_GT(rows(built).size(), 100u);
  // Unlinking takes out exactly the same rows.
  sqlite::Connection again = open("again.db");
  ASSERT_TRUE(detail::link_tags_bulk_literal(again, paths, tags));
  ASSERT_TRUE(detail::unlink_tags_bulk_literal(again, half, some_tags));
  sqlite::Connection again_built = open("again_built.db");
  // Both databases are linked by the literal form so that their rowids agree beforehand; any
  // difference in rows then comes from the unlinking alone.
  ASSERT_TRUE(detail::link_tags_bulk_literal(again_built, paths, tags));
  ASSERT_TRUE(unlink_tags_bulk(again_built, half, some_tags));
  EXPECT_EQ(rows(again_built), rows(again));

  // The delete finds its rows through an index, never by reading the table.
  auto plan = built.prepare_uncached("EXPLAIN QUERY PLAN " + std::string(detail::kBulkUnlinkSql));
  ASSERT_TRUE(plan);
  // Column 3 of EXPLAIN QUERY PLAN holds the readable description of a step, where SEARCH means a
  // lookup and SCAN a walk through the whole table or index.
  std::string details;
  while (*plan->step()) details += plan->column_text(3) + "\n";
  EXPECT_NE(details.find("SEARCH evtc_tags USING INDEX"), std::string::npos) << details;
  EXPECT_EQ(details.find("SCAN evtc_tags"), std::string::npos) << details;
}

}  // namespace
}  // namespace brenk::tags
