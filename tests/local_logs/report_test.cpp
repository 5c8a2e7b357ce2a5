// tests/local_logs/report_test.cpp
// The log report through its three commands on a real brenk.db, with parser
// documents written beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "app/prewritten.h"
#include "local_logs/report.h"
#include "testing/pipeline_app.h"

namespace brenk::local_logs {
namespace {

using brenk::testing::PipelineApp;
using brenk::testing::write_file;
using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

const std::string kNoRow = "error: Log not found: no rows returned by a query that expected to return at least one row";

std::string hash_of(char c) { return std::string(64, c); }

class Report : public ::testing::Test {
 protected:
  PipelineApp t;

  //! The answer's text, or "error: " and the error text.
  std::string call(std::string_view name, nlohmann::json args) {
    auto answer = t.call(name, std::move(args));
    return answer ? app::answer_text(*answer) : "error: " + answer.error().message;
  }
  OJson call_json(std::string_view name, nlohmann::json args) {
    const std::string text = call(name, std::move(args));
    EXPECT_FALSE(text.starts_with("error: ")) << text;
    return text.starts_with("error: ") ? OJson() : OJson::parse(text);
  }
  std::string document(std::string_view name, std::string_view text) {
    const std::string path = (t.dir() / std::string(name)).string();
    write_file(path, std::string(text));
    return path;
  }
};

TEST_F(Report, BlankUnknownAndMisspelledArgumentsAreRefused) {
  t.exec("INSERT INTO evtcs (path, hash) VALUES ('/logs/a.zevtc', '" + hash_of('a') + "')");
  t.exec("INSERT INTO evtcs (path) VALUES ('/logs/unhashed.zevtc')");
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {"local_logs_get_report_by_hash", {{"hash", " \n\t"}}, "error: Log hash is required"},
      {"local_logs_get_report_by_id", {{"id", ""}}, "error: Log ID is required"},
      {"local_logs_get_report_by_path", {{"path", "  "}}, "error: Log path is required"},
      {"local_logs_get_report_by_hash", {{"hash", "abc"}}, kNoRow},
      {"local_logs_get_report_by_id", {{"id", hash_of('A')}}, kNoRow},
      {"local_logs_get_report_by_path", {{"path", "/logs/b.zevtc"}}, kNoRow},
      {"local_logs_get_report_by_path", {{"path", 3}},
       "error: invalid args `path` for command `local_logs_get_report_by_path`: invalid type: integer `3`, expected "
       "a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
    EXPECT_EQ(call(c.command, c.args), c.error);
  }
}

TEST_F(Report, PlayersDamageListsPhasesAndOtherRecordings) {
  const std::string doc = document("out.json", R"({
    "zeta": 1,
    "players": [
      {"account": "dup.1", "name": "First", "dpsAll": [{"dps": 1}]},
      {"account": "dup.1", "name": "Second", "dpsAll": [{"dps": 2}]},
      {"account": " spaced.2 ", "name": "Spaced", "dpsAll": [{"dps": 12, "damage": "x"}]},
      {"account": "other.3", "name": "Twin", "dpsAll": [{"dps": 3}]},
      {"account": "other.4", "name": "Twin", "dpsAll": [{"dps": 4}]},
      {"account": "empty.5", "name": "Fallback", "dpsAll": []},
      {"account": "empty.6", "name": "Fallback", "dpsAll": [{"dps": 6}]},
      "not a player"
    ],
    "phases": [
      {"name": "Full", "start": 0, "end": 1.5, "isCM": true},
      {"name": "", "start": 1e3, "end": 9223372036854775808, "success": false, "isCm": true, "isLegendaryCM": false},
      7
    ],
    "alpha": {"b": 1, "a": 2}
  })");
  const std::string h = hash_of('a');
  t.exec("INSERT INTO evtcs (path, hash, hash_lower_bound, hash_upper_bound, status, json_path, start_time_unix, "
         "log_id, success, encounter_health_percent) VALUES ('/logs/a.zevtc', '" + h + "', 'L', 'U', 'uploaded', '" +
         doc + "', 100, 15438, 1, 12.5)");
  // Stored players: by account (dup.1 gets the later list), spaced account
  // trimmed on the parser's side only, a stored account with spaces matches
  // nothing by account, a NULL name, the name fall-backs.
  t.exec("INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id, guild_id, subgroup, dps) "
         "VALUES ('" + h + "', 'dup.1', 'Nobody', 1, 'G', 2, 10.5), ('" + h + "', 'spaced.2', NULL, NULL, NULL, "
         "NULL, NULL), ('" + h + "', ' other.3 ', 'Twin', 3, 'G', 1, 1), ('" + h + "', 'empty.5', 'Fallback', 4, "
         "'G', 1, 1), ('" + h + "', 'x.7', 'Unknown', 'text', 'G', 1, 1)");
  // Other recordings: same lower bound, same upper bound (one without a
  // start time, last), an unrelated one and one never hashed.
  t.exec("INSERT INTO evtcs (path, hash, hash_lower_bound, hash_upper_bound, start_time_unix, duration_ms, "
         "recorded_by) VALUES ('/logs/pov1.zevtc', '" + hash_of('b') + "', 'L', 'x', 50, 1000, 'Pov'), "
         "('/logs/pov2.zevtc', '" + hash_of('c') + "', 'y', 'U', NULL, NULL, NULL), "
         "('/logs/pov3.zevtc', '" + hash_of('d') + "', 'y', 'U', 200, NULL, NULL), "
         "('/logs/far.zevtc', '" + hash_of('e') + "', 'z', 'z', 10, NULL, NULL), "
         "('/logs/nohash.zevtc', NULL, 'L', 'U', 10, NULL, NULL)");

  const OJson report = call_json("local_logs_get_report_by_hash", {{"hash", " " + h + "\n"}});
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"log", "players", "phases", "povs", "eiJson"}));

  EXPECT_EQ(report["log"].dump(),
            R"({"path":"/logs/a.zevtc","hash":")" + h + R"(","htmlPath":null,"isUploaded":true,"logId":15438,)"
            R"("difficultyId":null,"startTimeUnix":100,"durationMs":null,"success":true,"recordedBy":null,)"
            R"("recordedAccountBy":null,"gw2Build":null,"eliteInsightsVersion":null,"playerCount":5,)"
            R"("encounterHealthPercent":12.5})");

  // Players in account order: " other.3 " sorts first.
  std::map<std::string, std::pair<OJson, std::vector<double>>> players;
  for (const auto& p : report["players"]) {
    std::vector<double> dps;
    for (const auto& d : p["dpsAll"]) dps.push_back(d["dps"].get<double>());
    players[p["account"].get<std::string>()] = {p, dps};
  }
  ASSERT_EQ(report["players"].size(), 5u);
  EXPECT_EQ(report["players"][0]["account"], " other.3 ");
  EXPECT_EQ(players["dup.1"].second, std::vector<double>{2});
  EXPECT_EQ(players["spaced.2"].second, std::vector<double>{12});
  EXPECT_EQ(players[" other.3 "].second, std::vector<double>{3});  // by name, the first Twin
  EXPECT_EQ(players["empty.5"].second, std::vector<double>{6});     // empty list skipped, then by name
  EXPECT_EQ(players["x.7"].second, std::vector<double>{});
  const OJson& spaced = players["spaced.2"].first;
  EXPECT_EQ(spaced.dump(),
            R"({"account":"spaced.2","characterName":"","professionId":0,"guildId":"","subgroup":0,)"
            R"("hasCommanderTag":false,"guildTag":null,"dps":0.0,"dpsAll":[{"dps":12.0,"damage":0.0,"condiDps":0.0,)"
            R"("condiDamage":0.0,"powerDps":0.0,"powerDamage":0.0,"breakbarDamage":0.0,"actorDps":0.0,)"
            R"("actorDamage":0.0,"actorCondiDps":0.0,"actorCondiDamage":0.0,"actorPowerDps":0.0,)"
            R"("actorPowerDamage":0.0,"actorBreakbarDamage":0.0}]})");
  EXPECT_TRUE(players["x.7"].first["professionId"].is_null());  // text where a number belongs

  EXPECT_EQ(report["phases"].dump(),
            R"([{"name":"Full","start":0,"end":null,"success":null,"isCm":true,"isLegendaryCm":null},)"
            R"({"name":"","start":null,"end":null,"success":false,"isCm":null,"isLegendaryCm":false},)"
            R"({"name":null,"start":null,"end":null,"success":null,"isCm":null,"isLegendaryCm":null}])");

  std::vector<std::string> povs;
  for (const auto& p : report["povs"]) povs.push_back(p["path"].get<std::string>());
  EXPECT_EQ(povs, (std::vector<std::string>{"/logs/pov3.zevtc", "/logs/pov1.zevtc", "/logs/pov2.zevtc"}));
  EXPECT_EQ(report["povs"][1].dump(),
            R"({"path":"/logs/pov1.zevtc","hash":")" + hash_of('b') +
                R"(","durationMs":1000,"recordedBy":"Pov","recordedAccountBy":null,"success":null})");

  // The document as read, its members in key order at every depth.
  const std::string ei = report["eiJson"].dump();
  EXPECT_LT(ei.find("\"alpha\":{\"a\":2,\"b\":1}"), ei.find("\"players\""));
  EXPECT_LT(ei.find("\"players\""), ei.find("\"zeta\""));

  // The id and the path give the same report as the hash.
  const std::string text = report.dump();
  EXPECT_EQ(call_json("local_logs_get_report_by_id", {{"id", "\t" + h}}).dump(), text);
  EXPECT_EQ(call_json("local_logs_get_report_by_path", {{"path", "\n/logs/a.zevtc "}}).dump(), text);
}

TEST_F(Report, UnhashedLogAndAbsentBoundsReadNoPlayersAndNoRecordings) {
  const std::string doc = document("out.json", R"({"phases":[{"name":"P"}],"players":[]})");
  t.exec("INSERT INTO evtcs (path, json_path, player_count) VALUES ('/logs/new.zevtc', '" + doc + " ', 4)");
  t.exec("INSERT INTO evtcs (path, hash) VALUES ('/logs/bare.zevtc', '" + hash_of('a') + "')");
  t.exec("INSERT INTO evtcs (path, hash, hash_lower_bound) VALUES ('/logs/other.zevtc', '" + hash_of('b') + "', NULL)");
  t.exec("INSERT INTO evtc_players (evtc_hash, account) VALUES ('', 'ghost.1')");

  // The stored json_path has a trailing blank and is read as stored, so the
  // file is not found and there is no document.
  OJson fresh = call_json("local_logs_get_report_by_path", {{"path", "/logs/new.zevtc"}});
  EXPECT_EQ(fresh["log"]["hash"], "");
  EXPECT_EQ(fresh["log"]["playerCount"], 4);
  EXPECT_EQ(fresh["players"].size(), 0u);
  EXPECT_TRUE(fresh["eiJson"].is_null());
  t.exec("UPDATE evtcs SET json_path = '" + doc + "' WHERE path = '/logs/new.zevtc'");
  fresh = call_json("local_logs_get_report_by_path", {{"path", "/logs/new.zevtc"}});
  EXPECT_EQ(fresh["phases"].size(), 1u);
  EXPECT_FALSE(fresh["eiJson"].is_null());

  // Both bounds NULL: no recordings, although other rows have NULL bounds too.
  const OJson bare = call_json("local_logs_get_report_by_hash", {{"hash", hash_of('a')}});
  EXPECT_EQ(bare["povs"].size(), 0u);
  EXPECT_EQ(bare["log"]["playerCount"], 0);
  EXPECT_TRUE(bare["log"]["isUploaded"] == false);
}

// Writes `inflated` zero bytes as gzip, a mebibyte at a time.
void write_gzip_zeros(const fs::path& path, std::uint64_t inflated) {
  gzFile out = gzopen(path.c_str(), "wb1");
  ASSERT_NE(out, nullptr);
  const std::string chunk(1u << 20, '\0');
  for (std::uint64_t left = inflated; left > 0;) {
    const auto n = static_cast<unsigned>(std::min<std::uint64_t>(left, chunk.size()));
    ASSERT_EQ(gzwrite(out, chunk.data(), n), static_cast<int>(n));
    left -= n;
  }
  ASSERT_EQ(gzclose(out), Z_OK);
}

TEST_F(Report, UnreadableDocumentsGiveAReportWithoutOne) {
  // Each stands where a stored output should be; none may hang the report,
  // fill memory or fail it.
  const fs::path fifo = t.dir() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path bomb = t.dir() / "bomb.json.gz";
  write_gzip_zeros(bomb, 256ull * 1048576 + 1);
  const fs::path folder = t.dir() / "folder.json";
  fs::create_directory(folder);
  const std::string cases[] = {(t.dir() / "deleted.json").string(), document("corrupt.json", "{\"players\": ["),
                               fifo.string(), bomb.string(), folder.string()};
  t.exec("INSERT INTO evtc_players (evtc_hash, account, character_name) VALUES ('" + hash_of('a') + "', 'a.1', 'A')");
  for (const std::string& json_path : cases) {
    SCOPED_TRACE(json_path);
    t.exec("DELETE FROM evtcs");
    t.exec("INSERT INTO evtcs (path, hash, json_path) VALUES ('/logs/a.zevtc', '" + hash_of('a') + "', '" +
           json_path + "')");
    const OJson report = call_json("local_logs_get_report_by_hash", {{"hash", hash_of('a')}});
    EXPECT_TRUE(report["eiJson"].is_null());
    EXPECT_EQ(report["phases"].size(), 0u);
    ASSERT_EQ(report["players"].size(), 1u);
    EXPECT_EQ(report["players"][0]["dpsAll"].size(), 0u);
  }
}

}  // namespace
}  // namespace brenk::local_logs
