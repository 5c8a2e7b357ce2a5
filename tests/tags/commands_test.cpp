// tests/tags/commands_test.cpp
// The tag commands and the active tags through the dispatcher, on a real
// brenk.db; the scanner's use of the active tags on real folders.
#include <filesystem>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pipeline_app.h"
#include "tags/tags.h"

namespace brenk::tags {
namespace {

namespace fs = std::filesystem;
using json = app::Json;
using testing::PipelineApp;

// Sends tag commands as JSON and checks them from three sides: the answer, the stored rows read
// with SQL, and the events counted in the sink. Setup often writes rows directly with SQL, to
// reach states the commands would not produce or to avoid their events. A new fixture is built for
// each test, so row and event counts start afresh.
class TagCommands : public ::testing::Test {
 protected:
  // A failed call is recorded and yields a null value, so the test goes on and the caller's
  // comparison fails as well, without reading an answer that is not there.
  app::Json ok(std::string_view name, json args = json::object()) {
    auto answer = p_.call(name, std::move(args));
    EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error().message);
    return answer ? *answer : app::Json();
  }
  // An unexpected success yields the empty string, which matches none of the expected messages.
  std::string fault(std::string_view name, json args) {
    auto answer = p_.call(name, std::move(args));
    EXPECT_FALSE(answer) << name;
    return answer ? std::string() : answer.error().message;
  }
  app::Json create(const std::string& id, const std::string& name, bool upload = false, bool process = false,
              const std::string& color = "#c5a369") {
    return ok("tags_create", {{"input",
                               {{"tagId", id},
                                {"name", name},
                                {"color", color},
                                {"icon", "star_full"},
                                {"disableAutoUpload", upload},
                                {"disableAutoProcess", process}}}});
  }
  // "upload/process" switches as stored, NULL as "-".
  std::string switches(const std::string& id) {
    return p_.text("SELECT COALESCE(no_auto_upload, '-') || '/' || COALESCE(no_auto_process, '-') FROM tags "
                   "WHERE tag_id = '" + id + "'");
  }
  PipelineApp p_;
};

TEST_F(TagCommands, CreateEchoesTheRequestWithTheSwitchRule) {
  // Switching processing off also switches upload off: the request says upload false and process
  // true, yet both come back true and are stored as 1/1.
  const app::Json record = create("t1", "Raid", false, true, "#abcdef");
  // Comparing the dumped text also pins the order of the keys, which comparing parsed objects
  // might not.
  EXPECT_EQ(record.dump(),
            R"({"tagId":"t1","name":"Raid","color":"#abcdef","icon":"star_full","disableAutoUpload":true,)"
            R"("disableAutoProcess":true,"createdAt":null,"updatedAt":null})");
  EXPECT_EQ(switches("t1"), "1/1");
  // The empty name and the color "c" do not stop the request; the repeated id does, and the
  // database's own message reaches the caller.
  EXPECT_EQ(fault("tags_create", {{"input", {{"tagId", "t1"}, {"name", ""}, {"color", "c"}, {"icon", "i"},
                                             {"disableAutoUpload", false}, {"disableAutoProcess", false}}}}),
            "UNIQUE constraint failed: tags.tag_id");
  // A missing field is refused while the arguments are read, so t2 is never stored and the count
  // below stays at 1.
  EXPECT_EQ(fault("tags_create", {{"input", {{"tagId", "t2"}, {"name", "n"}, {"icon", "i"},
                                             {"disableAutoUpload", false}, {"disableAutoProcess", false}}}}),
            "invalid args `input` for command `tags_create`: missing field `color`");
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM tags"), 1);
}

TEST_F(TagCommands, UpdateFollowsTheSwitchRule) {
  // The request fields stand as process, upload, but the before and after texts are
  // upload/process, the other way round.
  struct Case {
    json process, upload;  // null: absent
    const char* before;    // "upload/process"
    const char* after;
  };
  // Process true forces 1/1 whatever upload says. Process false clears only its own switch, so 1/1
  // with upload absent becomes 1/0. With process absent the rule does not step in: upload false
  // turns 1/1 into 0/1, leaving processing disabled.
  const Case cases[] = {
      {true, true, "0/0", "1/1"},      {true, false, "0/0", "1/1"},     {true, nullptr, "0/0", "1/1"},
      {false, true, "1/1", "1/0"},     {false, false, "1/1", "0/0"},    {false, nullptr, "1/1", "1/0"},
      {nullptr, true, "0/1", "1/1"},   {nullptr, false, "1/1", "0/1"},  {nullptr, nullptr, "1/0", "1/0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "process " << c.process << " upload " << c.upload);
    const std::string id = "t" + std::to_string(++n);
    const std::string before = c.before;
    // The row is inserted directly because tags_create would turn a start of 0/1 into 1/1.
    // Characters 0 and 2 of the text are the two digits, with the slash between them.
    p_.exec("INSERT INTO tags (tag_id, name, no_auto_upload, no_auto_process) VALUES ('" + id + "', 'n', " +
            before.substr(0, 1) + ", " + before.substr(2, 1) + ")");
    json input = {{"tagId", id}};
    // An absent switch is left out of the request altogether rather than sent as null.
    if (!c.process.is_null()) input["disableAutoProcess"] = c.process;
    if (!c.upload.is_null()) input["disableAutoUpload"] = c.upload;
    EXPECT_EQ(ok("tags_update", {{"input", input}}), true);
    EXPECT_EQ(switches(id), c.after);
  }
  // Texts: null leaves, the empty text is stored; a missing tag is false.
  EXPECT_EQ(ok("tags_update", {{"input", {{"tagId", "t1"}, {"name", ""}, {"color", nullptr}, {"icon", "x"}}}}), true);
  // Neither the insert nor an update gave t1 a color, so the one read here is the column's
  // default, which the null left alone.
  EXPECT_EQ(p_.text("SELECT '[' || name || '] ' || color || ' ' || icon FROM tags WHERE tag_id = 't1'"),
            "[] #c5a369 x");
  EXPECT_EQ(ok("tags_update", {{"input", {{"tagId", "nope"}, {"name", "n"}}}}), false);
}

TEST_F(TagCommands, ListsDeleteAndColors) {
  EXPECT_EQ(ok("tags_get_colors"), json::array());
  create("b", "beta", false, false, "#222");
  create("a", "Alpha", false, false, "#111");
  create("z", "Zulu", false, false, "");
  // Groups share #111 with a tag, add #333 and hold one NULL, while the tag z has an empty color.
  // The color list below merges both tables, drops the repeat, the NULL and the empty text, and is
  // sorted.
  p_.exec("INSERT INTO groups (name, color) VALUES ('g', '#111'), ('h', '#333'), ('i', NULL)");
  auto names = [](const json& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r["name"]);
    return out;
  };
  EXPECT_EQ(names(ok("tags_get_all")), (std::vector<std::string>{"Alpha", "Zulu", "beta"}));  // byte order
  EXPECT_EQ(ok("tags_get_colors"), json({"#111", "#222", "#333"}));

  // The link to 'gone' has no tag row behind it, so the listing for /l/1 has to skip it. Tag b is
  // linked to two paths, so its deletion must clear both.
  p_.exec("INSERT INTO evtc_tags (path, tag_id) VALUES ('/l/1', 'b'), ('/l/1', 'a'), ('/l/1', 'gone'), ('/l/2', 'b')");
  // Activated with SQL because tags_activate would emit an event and spoil the zero count at the
  // end.
  p_.exec("INSERT INTO active_tags (tag_id) VALUES ('b')");
  EXPECT_EQ(names(ok("tags_get_for_evtc", {{"path", "/l/1"}})), (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_EQ(ok("tags_delete", {{"tagId", "b"}}), true);
  EXPECT_EQ(names(ok("tags_get_for_evtc", {{"path", "/l/1"}})), (std::vector<std::string>{"Alpha"}));
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtc_tags WHERE tag_id = 'b'"), 0);
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM active_tags"), 0);
  EXPECT_EQ(ok("tags_delete", {{"tagId", "b"}}), false);
  EXPECT_EQ(p_.sink().events().size(), 0u);  // none of these emits
}

TEST_F(TagCommands, DeleteIsOneTransaction) {
  create("a", "A");
  p_.exec("INSERT INTO evtc_tags (path, tag_id) VALUES ('/l/1', 'a')");
  // The trigger refuses the delete from tags itself. Links removed earlier in the same command
  // must then come back through the rollback, or the log would lose its tag while the tag still
  // exists.
  p_.exec("CREATE TRIGGER refuse BEFORE DELETE ON tags BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(fault("tags_delete", {{"tagId", "a"}}), "refused");
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtc_tags"), 1);
}

TEST_F(TagCommands, ActivationsAreStoredInUtcAndListedWhileCurrent) {
  create("b", "beta");
  create("a", "Alpha");
  create("c", "Gamma");
  // The offset is applied before storing: 22:00 at +02:00 is listed as 20:00 at +00:00.
  ok("tags_activate", {{"tagId", "b"}, {"endsAt", "2999-12-14T22:00:00+02:00"}});
  ok("tags_activate", {{"tagId", "a"}});
  ok("tags_activate", {{"tagId", "c"}, {"endsAt", "2000-01-01T00:00:00Z"}});  // already over
  ok("tags_activate", {{"tagId", "ghost"}});                                  // no such tag
  // All four activations emit, even the expired one and the one for an unknown tag, which the list
  // then leaves out.
  EXPECT_EQ(p_.sink().count("tags:active_changed"), 4u);
  const app::Json active = ok("tags_get_active");
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0]["tagId"], "a");
  EXPECT_EQ(active[0]["endsAt"], nullptr);
  EXPECT_EQ(active[0]["startedAt"].get<std::string>().size(), 19u);  // YYYY-MM-DD HH:MM:SS
  EXPECT_EQ(active[1]["endsAt"], "2999-12-14T20:00:00+00:00");
  std::vector<std::string> keys;
  for (const auto& item : active[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"tagId", "name", "color", "icon", "startedAt", "endsAt"}));

  // The end is exclusive, to the second.
  p_.exec("UPDATE active_tags SET ends_at = strftime('%Y-%m-%dT%H:%M:%S.900+00:00', 'now') WHERE tag_id = 'a'");
  // The end lies in the current second, at .900, and may still be ahead by a fraction. Compared in
  // whole seconds it equals now and counts as over, so only b remains.
  EXPECT_EQ(ok("tags_get_active").size(), 1u);
  // Because the end is cut to whole seconds, this leaves between one and two seconds. The last
  // check of this test still expects the tag to be active, so nothing slow may be put in between.
  p_.exec("UPDATE active_tags SET ends_at = strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '+2 seconds') "
          "WHERE tag_id = 'a'");
  EXPECT_EQ(ok("tags_get_active").size(), 2u);

  // Deactivating: true for an expired row, false (and still the event) for none.
  EXPECT_EQ(ok("tags_deactivate", {{"tagId", "c"}}), true);
  EXPECT_EQ(ok("tags_deactivate", {{"tagId", "c"}}), false);
  // Four activations and two deactivations make six, including the deactivation that found no row.
  EXPECT_EQ(p_.sink().count("tags:active_changed"), 6u);

  // A bad end changes nothing and tells nobody.
  EXPECT_EQ(fault("tags_activate", {{"tagId", "a"}, {"endsAt", ""}}),
            "Invalid ends_at timestamp: premature end of input");
  // The text is well formed but February has no day 30, so the message differs from the one for an
  // empty end.
  EXPECT_EQ(fault("tags_activate", {{"tagId", "a"}, {"endsAt", "2026-02-30T00:00:00Z"}}),
            "Invalid ends_at timestamp: input is out of range");
  EXPECT_EQ(p_.sink().count("tags:active_changed"), 6u);
  EXPECT_EQ(ok("tags_get_active").size(), 2u);
}

TEST_F(TagCommands, ReactivationReplacesTheRowInPlaceAndAFailureKeepsTheEarlierOne) {
  create("a", "A");
  ok("tags_activate", {{"tagId", "a"}, {"endsAt", "2998-01-01T00:00:00Z"}});
  // Start times are kept to the second, so two quick activations could store the same text. An old
  // start makes the renewal visible.
  p_.exec("UPDATE active_tags SET started_at = '2001-01-01 00:00:00'");
  ok("tags_activate", {{"tagId", "a"}});
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM active_tags"), 1);
  EXPECT_NE(p_.text("SELECT started_at FROM active_tags"), "2001-01-01 00:00:00");
  // Leaving out endsAt clears the earlier end instead of keeping it.
  EXPECT_EQ(p_.number("SELECT ends_at IS NULL FROM active_tags"), 1);

  // A write that fails leaves the activation as it was, not deleted.
  p_.exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON active_tags WHEN NEW.ends_at LIKE '2997%' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // With both an update and an insert trigger, the write is refused whichever statement performs
  // it. The 2997 pattern lets the other activations through.
  p_.exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON active_tags WHEN NEW.ends_at LIKE '2997%' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(fault("tags_activate", {{"tagId", "a"}, {"endsAt", "2997-01-01T00:00:00Z"}}), "refused");
  EXPECT_EQ(ok("tags_get_active").size(), 1u);
  // Only the two successful activations emitted; the refused one did not.
  EXPECT_EQ(p_.sink().count("tags:active_changed"), 2u);

  // Activations of one tag from several connections at the same time all
  // succeed, on one row.
  std::vector<std::future<std::string>> writers;
  for (int w = 0; w < 6; ++w) {
    // Threads open their own connections and return the error text, which the main thread
    // compares. The lambda's return type is deduced, so success must return an empty std::string
    // and not a literal.
    writers.push_back(std::async(std::launch::async, [this, w] {
      auto db = sqlite::Connection::open(p_.data_dir() / "brenk.db", {false, false, app_db::connection_pragmas()});
      if (!db) return db.error().message;
      for (int i = 0; i < 40; ++i) {
        // The ends differ by writer and step, for example 00:03:07 for w = 3 and i = 7, so the 240
        // writes really compete for the row. Their year, 2996, does not set off the triggers
        // above.
        auto done = activate_tag(*db, "a", fmt::format("2996-01-01T00:{:02}:{:02}+00:00", w, i));
        if (!done) return done.error().message;
      }
      return std::string();
    }));
  }
  for (auto& writer : writers) EXPECT_EQ(writer.get(), "");
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM active_tags"), 1);
}

// Tags are attached when a scan first finds a log, so the test scans once with the tag active and
// once after it was deactivated.
TEST(ActiveTagsOnNewLogs, AScannedLogGetsTheTagsActiveAtThatMoment) {
  PipelineApp p;
  const fs::path dir = p.dir() / "logs";
  fs::create_directories(dir);
  p.set_setting("scanDirectories", json::array({dir.string()}));
  ASSERT_TRUE(p.call("tags_create", {{"input", {{"tagId", "t"}, {"name", "Trip"}, {"color", "c"}, {"icon", "i"},
                                                {"disableAutoUpload", false}, {"disableAutoProcess", false}}}}));
  ASSERT_TRUE(p.call("tags_activate", {{"tagId", "t"}, {"endsAt", "2999-06-01T12:00:00+02:00"}}));
  auto active = p.call("tags_get_active");
  ASSERT_TRUE(active);
  EXPECT_EQ((*active)[0]["endsAt"], "2999-06-01T10:00:00+00:00");

  // One byte is enough content, since the test looks only at which paths are recorded and tagged.
  testing::write_file(dir / "20240101-120000.zevtc", "x");
  ASSERT_TRUE(p.call("engine_rescan"));
  EXPECT_EQ(p.text("SELECT tag_id FROM evtc_tags WHERE path = '" + (dir / "20240101-120000.zevtc").string() + "'"), "t");

  ASSERT_TRUE(p.call("tags_deactivate", {{"tagId", "t"}}));
  testing::write_file(dir / "20240101-130000.zevtc", "x");
  ASSERT_TRUE(p.call("engine_rescan"));
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtcs"), 2);
  // Two logs but one link: the second log got no tag, and deactivating did not take the tag from
  // the first.
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtc_tags"), 1);
}

}  // namespace
}  // namespace brenk::tags
