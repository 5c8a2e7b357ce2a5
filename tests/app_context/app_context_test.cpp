// tests/app_context/app_context_test.cpp
#include "app_context/app_context.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "assets/assets.h"

namespace brenk::app_context {
namespace {

// No test here looks at an asset, so an empty table is enough to build a context. At namespace
// scope it also outlives every context built from it.
const assets::AssetTable kNoAssets{};

// Gathers 6 bits per letter and gives out a byte whenever at least 8 are waiting. Decoding stops
// at the first '='; a letter outside the alphabet, a line break included, makes the whole result
// empty, which the caller's checks then report.
std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto value = alphabet.find(c);
    if (value == std::string::npos) return {};
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The oldest 8 waiting bits are the next byte, and the mask drops those already given out
      // above them. For "TW", the values 19 and 22 make 12 bits: the upper 8 are 77, the letter M,
      // and 4 stay for the next letter.
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

TEST(AppContext, CarriesIdentityWindowAndUpdaterConfiguration) {
  const AppContext context = build_generated_context(kNoAssets);
  EXPECT_EQ(context.identifier, "com.vostel.brenk");
  EXPECT_EQ(context.package.name, "brenk");
  EXPECT_EQ(context.package.version, "0.4.3");
  EXPECT_EQ(context.package.description, "Brenk desktop app");
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig* main = context.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(main->title, "Brenk");
  EXPECT_EQ(main->width, 1600);
  EXPECT_EQ(main->height, 900);
  // A label that is not configured gives null and does not fall back to the main window.
  EXPECT_EQ(context.window("debug-1"), nullptr);

  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  EXPECT_TRUE(context.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(context.updater.endpoints[0].ends_with("/releases/latest.json"));
  EXPECT_EQ(context.updater.pubkey.size(), 152u);
  const std::string key_text = base64_decode(context.updater.pubkey);
  EXPECT_TRUE(key_text.starts_with("untrusted comment: minisign public key ")) << key_text;
  // The decoded text is a comment line and a key line, each ended by a line break.
  EXPECT_EQ(std::count(key_text.begin(), key_text.end(), '\n'), 2);
  EXPECT_EQ(context.updater.windows_install_mode, "passive");

  EXPECT_EQ(context.cli["description"], "brenk \u2014 Guild Wars 2 log manager");
  const auto& path = context.cli["subcommands"]["parse"]["args"][0];
  // Comparing the dumped text covers the whole argument definition at once, so an added field
  // fails as well as a changed one.
  EXPECT_EQ(path.dump(),
            R"({"description":"Path to the .evtc or .zevtc log file","index":1,"name":"path","required":true,"takesValue":true})");
}

TEST(AppContext, DrawsANewInvokeKeyForEveryContext) {
  // Both contexts are built in the same process, so a key that is constant, or drawn once per
  // process, would fail the comparison.
  const std::string first = build_generated_context(kNoAssets).invoke_key;
  const std::string second = build_generated_context(kNoAssets).invoke_key;
  EXPECT_EQ(first.size(), 64u);
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](char c) { return std::isxdigit(c) != 0; }));
  EXPECT_NE(first, second);
}

TEST(AppContext, AllowsExactlyThePluginCommandsOfTheMainWindow) {
  const AppContext context = build_generated_context(kNoAssets);
  const auto& allowed = context.acl.allowed();
  // The exact count makes any added or dropped permission fail here, so a change to the list needs
  // a change to this number.
  EXPECT_EQ(allowed.size(), 127u);
  // The list is kept in order, so a new entry belongs in its sorted place and not at the end.
  EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end()));
  // Admission needs the exact command and the right window: a capital letter, a trailing blank or
  // a debug window is refused. Within one plugin the commands are judged singly, as sql select
  // passes and sql execute does not.
  struct Case {
    const char* key;
    const char* window;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:app|version", "main", true},
      {"plugin:event|listen", "main", true},
      {"plugin:log|log", "main", true},
      {"plugin:opener|open_url", "main", true},
      {"plugin:path|resolve_directory", "main", true},
      {"plugin:dialog|open", "main", true},
      {"plugin:sql|select", "main", true},
      {"plugin:sql|execute", "main", false},
      {"plugin:fs|write_file", "main", false},
      {"plugin:autostart|enable", "main", false},
      {"plugin:app|app_hide", "main", false},
      {"plugin:app|version", "debug-7", false},
      {"plugin:app|Version", "main", false},
      {"plugin:app|version ", "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " in " + c.window);
    EXPECT_EQ(context.acl.allows(c.key, c.window), c.allowed);
  }
}

TEST(AppContext, OpenerScopeAdmitsMailTelephoneAndWebAddressesOnly) {
  const AppContext context = build_generated_context(kNoAssets);
  for (const char* url : {"https://wiki.guildwars2.com/", "http://example.org/a?b", "mailto:a@b.c", "tel:+123"}) {
    EXPECT_TRUE(context.opener_scope.allows(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "brenk://localhost/index.html", "javascript:alert(1)",
                          "ftp://example.org/", "HTTPS://example.org/", " https://x", "smb://share"}) {
    EXPECT_FALSE(context.opener_scope.allows(url)) << url;
  }
}

TEST(CommandLine, MatchesParseAndRejectsWhatTheDefinitionLacks) {
  const AppContext context = build_generated_context(kNoAssets);
  struct Case {
    // Help and version flags are accepted but match no subcommand, just like an empty command
    // line. Behind parse, --help also lifts the need for a path and leaves the subcommand unset.
    std::vector<std::string> args;
    const char* subcommand;  // nullptr: no match
    const char* path;
    const char* error;       // nullptr: accepted
  };
  const Case cases[] = {
      {{}, nullptr, nullptr, nullptr},
      {{"parse", "/logs/a b.zevtc"}, "parse", "/logs/a b.zevtc", nullptr},
      {{"--help"}, nullptr, nullptr, nullptr},
      {{"-h"}, nullptr, nullptr, nullptr},
      {{"--version"}, nullptr, nullptr, nullptr},
      {{"-V"}, nullptr, nullptr, nullptr},
      {{"parse", "--help"}, nullptr, nullptr, nullptr},
      {{"--bogus"}, nullptr, nullptr, "The following argument was not expected: --bogus"},
      {{"parse"}, nullptr, nullptr, "path is required"},
      {{"parse", "a.evtc", "b.evtc"}, nullptr, nullptr, "The following argument was not expected: b.evtc"},
      {{"unknown"}, nullptr, nullptr, "The following argument was not expected: unknown"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto matches = parse_command_line(context.cli, c.args);
    if (c.error != nullptr) {
      ASSERT_FALSE(matches);
      // The expected text need only occur somewhere in the message, so wording around it may
      // change without breaking the test.
      EXPECT_NE(matches.error().message.find(c.error), std::string::npos) << matches.error().message;
      continue;
    }
    ASSERT_TRUE(matches) << matches.error().message;
    if (c.subcommand == nullptr) {
      EXPECT_FALSE(matches->subcommand.has_value());
    } else {
      EXPECT_EQ(matches->subcommand, c.subcommand);
      // The fallback turns a missing path into an empty string, which fails the comparison instead
      // of throwing.
      EXPECT_EQ(matches->args.value("path", std::string()), c.path);
    }
  }
}

}  // namespace
}  // namespace brenk::app_context
