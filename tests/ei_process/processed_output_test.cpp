// tests/ei_process/processed_output_test.cpp
#include "ei_process/processed_output.h"

#include <gtest/gtest.h>

namespace brenk::ei_process {
namespace {

// Checks how the parser's printed result is understood: strict reading of one JSON object, finding
// such objects in mixed output, choosing the entry for a log, and judging uploads and generated
// files from it. The last step for unstructured output, a one-line summary, is covered too. The
// functions are called separately on literal text or hand-filled entries, so no process is started
// and a failure points at one function.
TEST(ParseProcessedOutput, ReadsEveryFieldAndSkipsUnknownKeys) {
  // The unknown "extra" value holds a second fileName, a number, and a string with a closing
  // brace. Neither may disturb the outer object, so skipping has to follow the JSON structure.
  auto entry = parse_processed_output(R"({
    "fileName": "/logs/a.zevtc", "parsed": true, "status": "ok",
    "generatedFiles": ["/out/a.html", "/out/a.json.gz"],
    "dpsReportUploadTentative": true, "dpsReportUploadFailed": false,
    "dpsReportLink": "https://dps.report/abc", "wingmanUploadTentative": true,
    "wingmanUploadFailed": true, "wingmanUploadRefused": true,
    "extra": {"nested": [1, {"deep": "}"}], "fileName": 3}, "more": null})");
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->file_name, "/logs/a.zevtc");
  EXPECT_TRUE(entry->parsed);
  EXPECT_EQ(entry->status, "ok");
  EXPECT_EQ(entry->generated_files, (std::vector<std::string>{"/out/a.html", "/out/a.json.gz"}));
  EXPECT_TRUE(entry->dps_report_upload_tentative);
  EXPECT_FALSE(entry->dps_report_upload_failed);
  EXPECT_EQ(entry->dps_report_link, "https://dps.report/abc");
  EXPECT_TRUE(entry->wingman_upload_tentative);
  EXPECT_TRUE(entry->wingman_upload_failed);
  EXPECT_TRUE(entry->wingman_upload_refused);

  // Only fileName, parsed and generatedFiles are given real values. A null status or link reads as
  // absent, and upload flags that are left out default to false.
  auto minimal = parse_processed_output(
      R"({"fileName":"x","parsed":false,"generatedFiles":[],"status":null,"dpsReportLink":null})");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(minimal->status, std::nullopt);
  EXPECT_EQ(minimal->dps_report_link, std::nullopt);
  EXPECT_FALSE(minimal->dps_report_upload_tentative);
}

TEST(ParseProcessedOutput, RejectsMalformedObjects) {
  // The outer object counts as a level: 127 arrays inside it make 128 levels and pass, while 128
  // arrays make 129 and are refused.
  const std::string deep = R"({"fileName":"x","parsed":true,"generatedFiles":[],"x":)" +
                           std::string(128, '[') + std::string(128, ']') + "}";
  const std::string deep_ok = R"({"fileName":"x","parsed":true,"generatedFiles":[],"x":)" +
                              std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(parse_processed_output(deep_ok));
  struct Case {
    std::string text;
    std::string error;  // empty: any error
  };
  // Values are not converted: 1 is no substitute for true, and a lone string is not taken as a
  // list of one. Null is refused for the flags, unlike for status and dpsReportLink. A repeated
  // known field is an error even if both values agree.
  const Case cases[] = {
      {R"({"parsed":true,"generatedFiles":[]})", "missing field `fileName`"},
      {R"({"fileName":"x","generatedFiles":[]})", "missing field `parsed`"},
      {R"({"fileName":"x","parsed":true})", "missing field `generatedFiles`"},
      {R"({"fileName":"x","parsed":true,"parsed":true,"generatedFiles":[]})", "duplicate field `parsed`"},
      {R"({"fileName":"x","parsed":null,"generatedFiles":[]})", ""},
      {R"({"fileName":"x","parsed":1,"generatedFiles":[]})", ""},
      {R"({"fileName":"x","parsed":true,"generatedFiles":[],"dpsReportUploadFailed":null})", ""},
      {R"({"fileName":"x","parsed":true,"generatedFiles":[1]})", ""},
      {R"({"fileName":"x","parsed":true,"generatedFiles":[["a.json"]]})", ""},
      {R"({"fileName":"x","parsed":true,"generatedFiles":"a.json"})", ""},
      {R"({"fileName":7,"parsed":true,"generatedFiles":[]})", ""},
      {R"({"fileName":"x","parsed":true,"generatedFiles":[]} trailing)", ""},
      {R"([1])", ""},
      {deep, "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto entry = parse_processed_output(c.text);
    ASSERT_FALSE(entry);
    // Exact wording is compared only for the cases that name a message; the others merely have to
    // fail.
    if (!c.error.empty()) {
      EXPECT_EQ(entry.error().message, c.error);
    }
  }
}

TEST(ScanProcessedOutputs, FindsEveryWellFormedBlock) {
  // Mixes good blocks with a marker that has no object, blanks and a tab before the brace, an
  // object that is never closed, and a marker inside a string value.
  const std::string text =
      "Parsing Successful - a\n"
      "Processed - nothing here\n"
      "Processed -   \t{\"fileName\":\"a\",\"parsed\":true,\"status\":\"br}ce \\\" q\",\"generatedFiles\":[]}\n"
      "Processed - {\"fileName\":\"broken\"\n"
      "Processed - {\"fileName\":\"b\",\"parsed\":true,\"generatedFiles\":[]}\n"
      "Processed - {\"fileName\":\"c\",\"parsed\":true,\"generatedFiles\":[],"
      "\"note\":\"Processed - {\\\"fileName\\\":\\\"inner\\\",\\\"parsed\\\":true,\\\"generatedFiles\\\":[]}\"}\n"
      "\n"  // standard error follows
      "Processed - {\"fileName\":\"from stderr\",\"parsed\":false,\"generatedFiles\":[]}";
  auto entries = scan_processed_outputs(text);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.file_name);
  // The unterminated "broken" block swallows nothing: its marker is skipped
  // and the search goes on right after it. A marker inside a string is read
  // on its own, escaped quotes and all, but its text is not valid JSON.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "from stderr"}));
  // The brace and the escaped quote inside the string must not end the block early; the status
  // comes back with its escape resolved.
  EXPECT_EQ(entries[0].status, "br}ce \" q");
}

// An exact file name match wins wherever it stands: "/log" picks the middle entry. Without a match
// the last entry is used, and an empty list gives null. The result points into the vector passed
// in, so that vector has to outlive it.
TEST(ChooseProcessedOutput, PrefersTheLogPathElseTheLast) {
  std::vector<ProcessedOutput> entries(3);
  entries[0].file_name = "/a";
  entries[1].file_name = "/log";
  entries[2].file_name = "/c";
  EXPECT_EQ(choose_processed_output(entries, "/log"), &entries[1]);
  EXPECT_EQ(choose_processed_output(entries, "/other"), &entries[2]);
  EXPECT_EQ(choose_processed_output({}, "/log"), nullptr);
}

TEST(UploadReportedOk, Rules) {
  struct Case {
    const char* name;
    ProcessedOutput entry;
    bool expected;
  };
  // Starts from a default entry and applies one change, so each case shows just the fields that
  // matter to it.
  auto with = [](auto change) {
    ProcessedOutput entry;
    change(entry);
    return entry;
  };
  // One good sign is enough: a non-empty link, or an attempted upload not marked as failed. For
  // Wingman, a refusal counts against it like a failure.
  const Case cases[] = {
      {"nothing", {}, false},
      {"link", with([](auto& e) { e.dps_report_link = "https://x"; }), true},
      {"empty link", with([](auto& e) { e.dps_report_link = ""; }), false},
      {"wingman ok", with([](auto& e) { e.wingman_upload_tentative = true; }), true},
      {"wingman failed", with([](auto& e) { e.wingman_upload_tentative = e.wingman_upload_failed = true; }), false},
      {"wingman refused", with([](auto& e) { e.wingman_upload_tentative = e.wingman_upload_refused = true; }), false},
      {"dps tentative", with([](auto& e) { e.dps_report_upload_tentative = true; }), true},
      {"dps failed", with([](auto& e) { e.dps_report_upload_tentative = e.dps_report_upload_failed = true; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(upload_reported_ok(&c.entry), c.expected);
  }
  // No entry at all gives nullopt, which keeps "nothing was reported" apart from a reported
  // failure.
  EXPECT_EQ(upload_reported_ok(nullptr), std::nullopt);
}

TEST(JoinWithPipe, SummarisesOutput) {
  std::string twenty;
  // Twenty lines go in and twelve come out, so the summary keeps the beginning. The carriage
  // returns must vanish along with the line breaks.
  for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(join_with_pipe(twenty),
            "line 1 | line 2 | line 3 | line 4 | line 5 | line 6 | line 7 | line 8 | line 9 | "
            "line 10 | line 11 | line 12");
  EXPECT_EQ(join_with_pipe(""), "<empty>");
  EXPECT_EQ(join_with_pipe(" \n\t\xE3\x80\x80"), "<empty>");  // ideographic space is white space
  // The text is trimmed as a whole before it is split: the blanks before "a" go, but the one
  // before "b" stays. The empty line in between remains as an empty part, hence the two spaces
  // between the bars.
  EXPECT_EQ(join_with_pipe("\n  a\n\n b \n"), "a |  |  b");  // inner lines keep their blanks
}

TEST(ClassifyGeneratedFiles, ByNameIgnoringAsciiCase) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> html, json;
  };
  // Blanks around a path are dropped, but a trailing "/" or "/." stays in the result although it
  // is ignored when the name is judged. ".htm" is not recognised as HTML, and ".json.gz" counts as
  // JSON in any ASCII case.
  const Case cases[] = {
      {{" /o/a.html ", "/o/a.json"}, "/o/a.html", "/o/a.json"},
      {{"/o/A.JSON.GZ", "/o/a.htm"}, std::nullopt, "/o/A.JSON.GZ"},
      {{"/o/a.json", "/o/b.json.gz"}, std::nullopt, "/o/b.json.gz"},  // later wins
      {{"/o/.json", "/o/x.txt", "/o/", "/o/.."}, std::nullopt, "/o/.json"},
      {{"/o/html", "/o/json"}, std::nullopt, std::nullopt},  // shorter than 5 bytes
      {{"/o/dir.html/", "/o/a.json/."}, "/o/dir.html/", "/o/a.json/."},
      {{"/o/\xff.json"}, std::nullopt, std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    ProcessedOutput entry;
    entry.generated_files = c.files;
    // Fresh optionals for each case, so a path found in an earlier one can't pass for a result
    // where nothing should match.
    std::optional<std::string> html, json;
    classify_generated_files(entry, html, json);
    SCOPED_TRACE(c.files.front());
    EXPECT_EQ(html, c.html);
    EXPECT_EQ(json, c.json);
  }
}

}  // namespace
}  // namespace brenk::ei_process
