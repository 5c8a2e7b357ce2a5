// tests/updates/updates_test.cpp
// The self-update commands against a fake download host on 127.0.0.1, with
// keys and signatures made by the minisign tool for each test.
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/services.h"
#include "testing/game_app.h"
#include "testing/temp_dir.h"
#include "updates/updates.h"

namespace brenk::updates {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Standard base64 with padding. The manifest's signature and the public key setting both carry
// whole text files in this form.
std::string base64(std::string_view bytes) {
  // The length that libsodium reports counts a terminating NUL, which sodium_bin2base64 writes
  // too. The resize below drops it again: three bytes give a length of 5 and a result of 4
  // characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The manifest key for the machine running the tests, taken from uname instead of being fixed, so
// that the published update fits the host: "linux-x86_64" where uname says x86_64.
std::string target() {
  utsname name{};
  ::uname(&name);
  return std::string("linux-") + name.machine;
}

// A key pair made by minisign (no password).
struct KeyPair {
  fs::path pub;
  fs::path sec;
  // -W makes the key without a password, so minisign does not stop to ask for one, and -f lets it
  // overwrite an older pair. A failure is reported with EXPECT because gtest's ASSERT macros
  // cannot be used in a constructor.
  KeyPair(const fs::path& dir, const std::string& name) : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    const std::string command = "minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  // The whole .pub file is encoded, its comment line included, not just the key line.
  std::string pubkey_setting() const { return base64(read_file(pub)); }
  // The .minisig text of `file`; `legacy` signs the bytes ("Ed") instead of their digest.
  std::string sign(const fs::path& file, bool legacy = false, const std::string& comment = "brenk 9.9.9") const {
    // `comment` becomes the trusted comment, which minisign covers with a second signature. That
    // is why a test can break it alone while the file's own signature still matches.
    const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" +
                                file.string() + "' -t '" + comment + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // minisign puts its result beside the signed file. Signing the same path again replaces it, so
    // the text is read at once and the caller keeps a copy.
    return read_file(file.string() + ".minisig");
  }
};

// Each test starts with an old AppImage on disk and a newer release, 9.9.9, correctly signed and
// served by the fake host. Tests then publish something else, change the updater's state or add
// files, and run the commands through g_.call.
class SelfUpdate : public ::testing::Test {
 protected:
  SelfUpdate() {
    // The restart callback only counts, so an install can finish without ending the test process.
    // The state is registered before the first state() call, which looks it up in the app.
    register_app_update_state(g_.app(), [this] { ++restarts_; });
    state().pubkey = key_.pubkey_setting();
    // The path is set but no file is written there, so the updater takes the AppImage way even
    // when the tests run on Arch Linux. The Arch test creates the file.
    state().arch_release = dir() / "arch-release";
    state().appimage = appimage_;
    // The mode set next, 0751, is an unusual one, so the install test can tell a mode carried over
    // from the old file from a default such as 0755 or 0644.
    write_file(appimage_, "old program");
    ::chmod(appimage_.c_str(), 0751);
    EXPECT_TRUE(app::services(g_.app()).set(ServiceAddresses::kUpdater, g_.fake.base()).has_value());
    // 1,572,864 bytes, six times 256 KiB: enough for the download to report progress in several
    // pieces.
    new_file_ = std::string(1536 << 10, 'n');
    publish(new_file_, key_.sign(write_release(new_file_)));
  }
  AppUpdateState& state() { return g_.app().state<AppUpdateState>(); }
  const testing::TempDir& dir() { return g_.dir(); }
  // Every release is written to the same path, so a second call replaces the first file. The
  // returned path goes straight to KeyPair::sign, which needs the bytes on disk.
  fs::path write_release(const std::string& bytes) {
    write_file(dir() / "release.AppImage", bytes);
    return dir() / "release.AppImage";
  }
  // The file and its signature are passed separately, so that a test can serve a pair that does
  // not belong together. Without a platform the manifest offers the file for target().
  void publish(const std::string& bytes, const std::string& minisig, std::string version = "9.9.9",
               std::optional<std::string> platform = std::nullopt) {
    g_.fake.set("/files/brenk.AppImage", fake::Reply{.body = bytes, .content_type = "application/octet-stream"});
    // The doubled braces matter: nlohmann reads a list of pairs that start with a string as an
    // object. The URL points back at the fake host, so the download stays local.
    nlohmann::json manifest{{"version", version},
                            {"notes", "Fixes"},
                            {"pub_date", "2025-01-15T09:30:00Z"},
                            {"platforms",
                             {{platform.value_or(target()),
                               {{"url", g_.fake.base() + "/files/brenk.AppImage"}, {"signature", base64(minisig)}}}}}};
    g_.fake.set("/releases/latest.json", fake::Reply::json(manifest.dump()));
  }
  // The statuses in the order they were sent, since the start of the test or the last clear() of
  // the sink.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& payload : g_.sink().payloads("updates:status")) out.push_back(payload["status"]);
    return out;
  }

  // g_ has to stay the first member: key_ and appimage_ are initialized from its folder, and
  // members are initialized in the order they are declared.
  testing::GameApp g_;
  KeyPair key_{g_.dir().path(), "release"};
  fs::path appimage_ = g_.dir() / "apps" / "brenk.AppImage";
  std::string new_file_;
  int restarts_ = 0;
};

TEST_F(SelfUpdate, CheckDownloadInstallReplacesTheAppImageAndRestarts) {
  auto found = g_.call("updates_check");
  ASSERT_TRUE(found) << found.error().message;
  // The date is the manifest's pub_date rewritten: "T09:30:00Z" turns into "9:30:00.0 +00:00:00".
  // Comparing the dump also fixes the order of the keys.
  EXPECT_EQ(found->dump(), R"({"version":"9.9.9","currentVersion":")" + std::string(BRENK_VERSION) +
                               R"(","body":"Fixes","date":"2025-01-15 9:30:00.0 +00:00:00"})");
  auto downloaded = g_.call("updates_download");
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(*downloaded, *found);

  // Progress in pieces of at least 256 KiB (but the rest at the end), then
  // the final event at 100.
  auto progress = g_.sink().payloads("updates:progress");
  ASSERT_GE(progress.size(), 2u);
  std::uint64_t last = 0;
  // `i + 2` leaves out the last two events: the rest of the file, which may be shorter than 256
  // KiB, and the closing event. Both are checked after the loop.
  for (std::size_t i = 0; i + 2 < progress.size(); ++i) {
    const std::uint64_t now = progress[i]["downloadedBytes"];
    EXPECT_GE(now - last, 256u << 10);
    EXPECT_EQ(progress[i]["totalBytes"], new_file_.size());
    last = now;
  }
  EXPECT_EQ(progress[progress.size() - 2]["downloadedBytes"], new_file_.size());
  // The texts are compared, not the values: nlohmann finds 100 and 100.0 equal, but only the
  // floating-point number is dumped as "100.0".
  EXPECT_EQ(progress.back().dump(), nlohmann::json({{"downloadedBytes", new_file_.size()},
                                                    {"percent", 100.0},
                                                    {"totalBytes", new_file_.size()}})
                                        .dump());
  EXPECT_EQ(g_.fake.seen("/files/brenk.AppImage").front().header("Accept"), "application/octet-stream");

  auto installed = g_.call("updates_install");
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(appimage_), new_file_);
  // The new file has taken over the mode of the one it replaced.
  EXPECT_EQ(fs::status(appimage_).permissions() & fs::perms::all, static_cast<fs::perms>(0751));
  EXPECT_EQ(restarts_, 1);
  // An install that works sends no status after "installing"; the restart is its only further
  // sign.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "available", "downloading", "downloaded", "installing"}));
  // Nothing else is left beside the AppImage.
  EXPECT_EQ(std::distance(fs::directory_iterator(appimage_.parent_path()), fs::directory_iterator()), 1);
}

// Each case breaks one part of the signed release, so that its own error message shows which test
// of the signature refused it.
TEST_F(SelfUpdate, TamperedOrForeignFilesAreRefusedAndNothingIsStored) {
  KeyPair other(dir().path(), "other");
  std::string good_sig = key_.sign(write_release(new_file_));
  std::string changed_comment = good_sig;
  // Both texts are 11 characters long, so only the trusted comment's content changes. The
  // signature of the file itself still fits.
  changed_comment.replace(changed_comment.find("brenk 9.9.9"), 11, "brenk 9.9.8");
  std::string changed_byte = new_file_;
  // The size stays the same and the byte was an 'n', so nothing but the signature can tell the two
  // files apart.
  changed_byte[1000] = 'x';
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::string expected;
  };
  const Case cases[] = {
      {"a changed byte", changed_byte, good_sig, "the update's signature does not match its file"},
      {"a changed trusted comment", new_file_, changed_comment,
       "the update's trusted comment does not match its signature"},
      {"another key", new_file_, other.sign(write_release(new_file_)),
       "the update was signed with another key than the application's"},
      {"not a signature", new_file_, "untrusted comment: x\nnot base64 at all!\n", "the update signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.served, c.signature);
    // The check passes even for a broken signature: it reads the manifest, and the signature is
    // judged only when the file is downloaded.
    ASSERT_TRUE(g_.call("updates_check"));
    auto downloaded = g_.call("updates_download");
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message, c.expected);
    // The refused install also drops the pending update. Without this call the next round's check
    // would answer from the held update and not see the newly published signature.
    auto installed = g_.call("updates_install");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "the pending update has not been downloaded");
    EXPECT_EQ(read_file(appimage_), "old program");
  }
  EXPECT_EQ(restarts_, 0);

  // The legacy form, signing the bytes themselves, is still accepted.
  publish(new_file_, key_.sign(write_release(new_file_), true));
  ASSERT_TRUE(g_.call("updates_check"));
  auto legacy = g_.call("updates_download");
  EXPECT_TRUE(legacy) << legacy.error().message;
}

TEST_F(SelfUpdate, ManifestsWithoutANewerUpdateForUs) {
  struct Case {
    const char* name;
    fake::Reply reply;
    std::string expected;  // empty: answers null with "not-available"
  };
  // The URL and the signature are placeholders: a check that ends without an update has no use for
  // them.
  auto manifest = [](std::string version, std::string platform) {
    return fake::Reply::json(
        nlohmann::json{{"version", version}, {"platforms", {{platform, {{"url", "x"}, {"signature", "y"}}}}}}.dump());
  };
  // The oversized answer is 1,048,577 bytes, one more than 1 MiB. Its expected text stops after
  // the colon because the loop compares only the beginning of the message.
  const Case cases[] = {
      {"older", manifest("0.0.1", target()), ""},
      {"the same", manifest(BRENK_VERSION, target()), ""},
      {"bad JSON", fake::Reply::json("{\"version\":"), "the update manifest is not valid JSON"},
      {"no key for us", manifest("9.9.9", "windows-x86_64"), "the update manifest offers no file for " + target()},
      {"not a version", manifest("latest", target()), "the update manifest's version is not a version: latest"},
      {"over 1 MiB", fake::Reply::oversized((1u << 20) + 1), "Could not fetch the update manifest: "},
      {"not found", fake::Reply::status_only(404), "Could not fetch the update manifest: 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that statuses() holds this check's events alone.
    g_.sink().clear();
    g_.fake.set("/releases/latest.json", c.reply);
    auto found = g_.call("updates_check");
    if (c.expected.empty()) {
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_TRUE(found->is_null());
      EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "not-available"}));
    } else {
      ASSERT_FALSE(found);
      EXPECT_TRUE(found.error().message.starts_with(c.expected)) << found.error().message;
      // A failed check leaves "checking" as its last status; the caller learns of the failure from
      // the error.
      EXPECT_EQ(statuses(), std::vector<std::string>{"checking"});
    }
  }
}

TEST_F(SelfUpdate, AMissingOrBadKeyFailsTheCheck) {
  // No key at all, text that is not base64, and valid base64 whose content is not a minisign key.
  // The three messages share the beginning compared below.
  for (const std::string key : {std::string(), std::string("%%%"), base64("untrusted comment: x\nAAAA\n")}) {
    SCOPED_TRACE(key);
    state().pubkey = key;
    auto found = g_.call("updates_check");
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().message.starts_with("the update public key is not")) << found.error().message;
  }
  // The key is examined before any request is made, so the host has seen none.
  EXPECT_TRUE(g_.fake.seen("/releases/latest.json").empty());
}

TEST_F(SelfUpdate, HeldUpdatesShortCutTheCommands) {
  auto nothing = g_.call("updates_install");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "there is no pending update");
  // "installing" is sent before the command looks for a pending update, so it appears even though
  // there is none.
  EXPECT_EQ(statuses(), std::vector<std::string>{"installing"});

  ASSERT_TRUE(g_.call("updates_check"));
  ASSERT_TRUE(g_.call("updates_check"));
  // The second check was answered from the held update, without another request.
  EXPECT_EQ(g_.fake.seen("/releases/latest.json").size(), 1u);
  ASSERT_TRUE(g_.call("updates_download"));
  ASSERT_TRUE(g_.call("updates_download"));
  ASSERT_TRUE(g_.call("updates_check"));
  EXPECT_EQ(g_.fake.seen("/files/brenk.AppImage").size(), 1u);
  // In order: the failed install; "checking" and "available" from the first check, "available"
  // alone from the second; "downloading" and "downloaded" from the first download; then one
  // "downloaded" each from the second download and the third check.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"installing", "checking", "available", "available", "downloading",
                                                  "downloaded", "downloaded", "downloaded"}));

  // Not an AppImage: the install fails and drops the update.
  state().appimage.reset();
  auto refused = g_.call("updates_install");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "This copy of brenk is not an AppImage; it is updated by the package manager that installed it");
  // Nothing is pending any more, so there is nothing to download until the next check.
  EXPECT_FALSE(g_.call("updates_download"));

  // Checked but not downloaded: the update is dropped, the next check asks again.
  ASSERT_TRUE(g_.call("updates_check"));
  // The AppImage path is still unset here, but the missing download is found first and gives the
  // message.
  auto early = g_.call("updates_install");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, "the pending update has not been downloaded");
  g_.sink().clear();
  ASSERT_TRUE(g_.call("updates_check"));
  // A held update would have given "available" alone; "checking" in front shows that the manifest
  // was asked for again.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "available"}));
  EXPECT_EQ(restarts_, 0);
}

TEST_F(SelfUpdate, ArchLinuxOnlyReportsNewVersions) {
  write_file(dir() / "arch-release", "");
  // Without an earlier check a download on Arch is no error: it answers null and reports
  // "not-available".
  auto none = g_.call("updates_download");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  auto found = g_.call("updates_check");
  ASSERT_TRUE(found);
  auto again = g_.call("updates_download");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *found);
  // The first status comes from the download before the check, the next two from the check and the
  // last from the second download, which repeats the found version instead of fetching it. Index 2
  // below is therefore the check's message.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"not-available", "checking", "aur-available", "aur-available"}));
  EXPECT_EQ(g_.sink().payloads("updates:status")[2]["message"],
            "Version 9.9.9 is available. Install it via your AUR helper: yay -S brenk");
  EXPECT_TRUE(g_.fake.seen("/files/brenk.AppImage").empty());
}

TEST(UpdateValues, DatesAndVersions) {
  struct DateCase {
    const char* text;
    std::optional<std::string> expected;
  };
  // Hours lose their leading zero, while minutes and seconds keep two digits. The fraction drops
  // trailing zeros but keeps one digit, so .250 gives .25 and none gives .0. The offset is written
  // out, not converted to UTC. Text without a time gives no value.
  const DateCase dates[] = {
      {"2025-01-15T09:30:00Z", "2025-01-15 9:30:00.0 +00:00:00"},
      {"2025-01-15T19:05:07.250Z", "2025-01-15 19:05:07.25 +00:00:00"},
      {"2025-01-15T00:00:00.000000001+02:00", "2025-01-15 0:00:00.000000001 +02:00:00"},
      {"2025-01-15T09:30:00-05:30", "2025-01-15 9:30:00.0 -05:30:00"},
      {"2025-01-15", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : dates) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_update_date(c.text), c.expected);
  }
  struct VersionCase {
    const char* a;
    const char* b;
    std::optional<int> expected;
  };
  // The result is the sign of a against b. A leading "v" and build data after "+" do not count,
  // and a pre-release comes before its release. Its numbers compare as numbers, so rc.2 is below
  // rc.10, though as text it would be above. Two-part versions and leading zeros give no value.
  const VersionCase versions[] = {
      {"0.4.10", "0.4.9", 1}, {"v1.0.0", "1.0.0", 0},         {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-rc.2", "1.0.0-rc.10", -1}, {"1.0.0+build", "1.0.0", 0}, {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
  };
  for (const auto& c : versions) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected);
  }
}

}  // namespace
}  // namespace brenk::updates
