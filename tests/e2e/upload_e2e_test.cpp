// tests/e2e/upload_e2e_test.cpp
//
// The upload page in the real window against a loopback stand-in of
// dps.report: a JSON answer with a link opened in the desktop's browser, an
// answer that is not JSON, an error status shown as text, two files in one
// run, the switch that stops every upload, and the keyboard.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fake_services.h"
#include "page_session.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drops files of the given names (2 KiB each) on the drop area, as a drag
// from the file manager does.
constexpr const char* kDrop = R"JS(
  const transfer = new DataTransfer();
  for (const name of arguments[0]) transfer.items.add(new File([new Uint8Array(2048)], name));
  const area = document.querySelector('[data-testid=upload-drop-area]');
  for (const type of ['dragenter', 'dragover', 'drop']) {
    area.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }
  return true;
)JS";

fake::Reply answer(int status, std::string body, std::string type = "application/json") {
  fake::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(type);
  // The page's origin is the app scheme: the service must allow it to read the answer.
  reply.headers = {{"Access-Control-Allow-Origin", "*"}};
  return reply;
}

class UploadE2eTest : public PageSessionTest {
 protected:
  void open_upload(bool manual_uploads) {
    env_["BRENK_SERVICE_ADDRESSES"] = "dpsreport=" + dps_.base();
    opened_ = install_recording_browser(dir_.path());
    open_page({{"manualUploadDpsReport", manual_uploads}}, "/upload");
    ASSERT_TRUE(wait_text("Upload to DPS.Report", 30s));
    record_toasts();
  }

  void drop(const json& names) { ASSERT_TRUE(web_->execute(kDrop, json::array({names}))); }

  // Uploads what is selected; the run has ended once the selection is gone.
  void upload(const std::string& label) {
    ASSERT_TRUE(click_button(label));
    ASSERT_TRUE(web_->wait_until("return !document.querySelector('[data-testid=upload-files]') &&"
                                 "!document.body.innerText.includes('Uploading...');", 30s));
  }

  std::string results() {
    return text_of("return [...document.querySelectorAll('[data-testid=upload-results] li')]"
                   ".map((li) => li.dataset.success + ': ' + li.textContent).join('\\n');");
  }

  fake::FakeServices dps_;
  fs::path opened_;
};

TEST_F(UploadE2eTest, EachAnswerGivesItsResultAndOnlyAWebLinkOpensInTheBrowser) {
  open_upload(true);
  const std::string link = dps_.base() + "/report/abc";

  // A JSON answer: success with the permalink, opened by the desktop's browser.
  dps_.set("/uploadContent", answer(200, json({{"id", "abc"}, {"permalink", link}}).dump()));
  drop(json::array({"a.ZEVTC", "b.evtc"}));
  ASSERT_TRUE(wait_toast("Invalid files: b.evtc"));
  ASSERT_TRUE(wait_toast("Added 1 file"));
  ASSERT_TRUE(wait_text("Selected DPS.Report files (1)"));
  EXPECT_TRUE(wait_text("0.00 MB"));
  save_screenshot("upload-selected");
  upload("Upload 1 File to DPS.Report");
  EXPECT_EQ(results(), "true: a.ZEVTC uploaded successfully");
  ASSERT_TRUE(wait_toast("Successfully uploaded 1 file"));
  const auto seen = dps_.seen("/uploadContent");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/uploadContent?json=1&generator=ei");
  // One part only, the file: no token or other field.
  ASSERT_EQ(seen[0].form_files.size(), 1u);
  EXPECT_EQ(seen[0].form_files.begin()->first, "file");
  EXPECT_EQ(seen[0].form_files.begin()->second.first, "a.ZEVTC");
  EXPECT_EQ(seen[0].form_files.begin()->second.second.size(), 2048u);
  EXPECT_FALSE(wait_text("Selected DPS.Report files", 200ms));
  save_screenshot("upload-results");
  ASSERT_TRUE(web_->execute("document.documentElement.setAttribute('data-theme', 'brenk-light'); return true;"));
  save_screenshot("upload-results-light");
  ASSERT_TRUE(web_->click("[data-testid=upload-results] button[aria-label='Open report']"));
  std::vector<std::string> lines;
  for (int i = 0; i < 200 && lines.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    if (fs::exists(opened_)) lines = lines_of(testing::read_file(opened_));
  }
  EXPECT_EQ(lines, std::vector<std::string>{link});

  // An answer that is not JSON still succeeds, without a link; a script
  // address in the answer is never offered either.
  dps_.set("/uploadContent", answer(200, "<html>thanks</html>", "text/html"));
  drop(json::array({"c.zevtc"}));
  upload("Upload 1 File to DPS.Report");
  EXPECT_EQ(results(), "true: c.zevtc uploaded successfully");
  EXPECT_EQ(text_of("return String(document.querySelectorAll('[aria-label=\"Open report\"]').length);"), "0");
  dps_.set("/uploadContent", answer(200, R"J({"permalink":"javascript:alert(1)"})J"));
  drop(json::array({"d.zevtc"}));
  upload("Upload 1 File to DPS.Report");
  EXPECT_EQ(results(), "true: d.zevtc uploaded successfully");
  EXPECT_EQ(text_of("return String(document.querySelectorAll('[aria-label=\"Open report\"]').length);"), "0");

  // An error status: the body is the reason, shown as text and never as markup.
  dps_.set("/uploadContent", answer(403, "<img src=x onerror=\"window.__pwned=1\"><b>Encounter too short</b>", "text/html"));
  drop(json::array({"e.zevtc"}));
  upload("Upload 1 File to DPS.Report");
  EXPECT_EQ(results(), "false: e.zevtc failed: <img src=x onerror=\"window.__pwned=1\"><b>Encounter too short</b>");
  ASSERT_TRUE(wait_toast("Failed to upload 1 file"));
  EXPECT_EQ(text_of("return String(!!window.__pwned || !!document.querySelector('[data-testid=upload-results] img, [data-testid=upload-results] b'));"),
            "false");

  // Two files in one run: both results, in the order they were chosen.
  dps_.set("/uploadContent", answer(200, json({{"permalink", link}}).dump()));
  drop(json::array({"f.zevtc", "g.zevtc"}));
  upload("Upload 2 Files to DPS.Report");
  EXPECT_EQ(results(), "true: f.zevtc uploaded successfully\ntrue: g.zevtc uploaded successfully");
  ASSERT_TRUE(wait_toast("Successfully uploaded 2 files"));
  EXPECT_EQ(dps_.seen("/uploadContent").size(), 6u);
}

TEST_F(UploadE2eTest, WithManualUploadsOffNothingIsSentAndTheSelectionStays) {
  dps_.set("/uploadContent", answer(200, "{}"));
  open_upload(false);
  drop(json::array({"a.zevtc"}));
  ASSERT_TRUE(wait_text("Selected DPS.Report files (1)"));
  ASSERT_TRUE(click_button("Upload 1 File to DPS.Report"));
  ASSERT_TRUE(wait_toast("Manual DPS.Report uploads are disabled in settings"));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(dps_.seen().empty());
  EXPECT_TRUE(wait_text("Selected DPS.Report files (1)"));
}

TEST_F(UploadE2eTest, TheDropAreaIsAButtonTheKeyboardOpensThePickerWith) {
  open_upload(true);
  drop(json::array({"a.zevtc"}));
  ASSERT_TRUE(wait_text("Selected DPS.Report files (1)"));
  auto result = axe_naming_violations();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, json::array()) << result->dump(1);

  // The picker's own dialog is kept shut: the test only sees that it was asked for.
  ASSERT_TRUE(web_->execute("window.__picks = 0; document.querySelector('[data-testid=upload-picker]')"
                            ".addEventListener('click', (e) => { window.__picks++; e.preventDefault(); }); return true;"));
  for (const char* key : {kEnter, " "}) {
    ASSERT_TRUE(web_->execute("document.querySelector('[data-testid=upload-drop-area]').focus(); return true;"));
    ASSERT_TRUE(web_->press_keys({key}));
  }
  EXPECT_TRUE(web_->wait_until("return window.__picks === 2;", 10s)) << text_of("return String(window.__picks);");
  EXPECT_TRUE(dps_.seen().empty());
}

}  // namespace
}  // namespace brenk::e2e
