// tests/ei_install/extract_test.cpp
// Unpacking the parser's source archive: ZIP files generated here, byte for
// byte, with the names and faults that archive tools will not write.
#include <gtest/gtest.h>

#include "ei_install/ei_install.h"
#include "testing/temp_dir.h"
#include "testing/zip_writer.h"

namespace brenk::ei_install {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ZipEntry;
using testing::read_file;
using testing::write_file;
using testing::write_zip;

constexpr const char* kRoot = "fenwood-GW2-Elite-Insights-Parser-1a2b3c";

TEST(EntryNames, OnlyRelativeNamesInsideTheTarget) {
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  // Backslashes count as separators here too, so a\..\..\x climbs out just as a/../../x does. The
  // name a/./b/../c stays inside and is reduced to a/c, but a/.. is reduced to nothing and would
  // name the target itself. The drive forms are refused with and without a separator, and the
  // length 3 is given because a C string would end at the NUL.
  const Case cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"dir/", "dir"},
      {"a\\b.txt", "a/b.txt"},
      {"a/./b/../c", "a/c"},
      {"../x", std::nullopt},
      {"/x", std::nullopt},
      {"\\x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"c:x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a/..", std::nullopt},
      {"", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = safe_entry_path(c.name);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.expected);
    }
  }
}

TEST(ExtractZip, WritesFoldersAndFilesLinksAsText) {
  TempDir dir;
  // Of the two entries named top/same the later one wins, and the backslash in win\style.css makes
  // a folder.
  write_zip((dir / "a.zip").string(), {{"top/", ""},
                                       {"top/sub/file.txt", "hello", true},
                                       {"top/same", "first"},
                                       {"top/same", "second"},
                                       {"top/win\\style.css", "b{}"},
                                       {"top/link", "../../../etc/passwd", false, true}});
  auto done = extract_zip_archive(dir / "a.zip", dir / "out");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_file(dir / "out/top/sub/file.txt"), "hello");
  EXPECT_EQ(read_file(dir / "out/top/same"), "second");
  EXPECT_EQ(read_file(dir / "out/top/win/style.css"), "b{}");
  // The link entry becomes a plain file holding the link's target, so no later entry can be
  // written through it.
  EXPECT_FALSE(fs::is_symlink(dir / "out/top/link"));
  EXPECT_EQ(read_file(dir / "out/top/link"), "../../../etc/passwd");
}

TEST(ExtractZip, BadArchivesAreRefusedAndNothingLandsOutside) {
  TempDir dir;
  // 3 MiB of zeros deflate to a small archive; the limit of 1 MiB below is on the inflated size,
  // so the size of the archive itself would not give it away.
  const std::string zeros(3 << 20, '\0');
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string expected;  // ends in ": " when only the beginning is fixed
    // An entry written before the refused one stays in the target: extraction does not undo what
    // it has done.
    const char* written_before = nullptr;
  };
  const Case cases[] = {
      {"zip slip", {{"ok.txt", "kept"}, {"../x", "evil"}}, "Invalid zip entry name", "ok.txt"},
      {"absolute", {{"/x", "evil"}}, "Invalid zip entry name"},
      {"drive", {{"C:\\x", "evil"}}, "Invalid zip entry name"},
      {"backslash climb", {{"a\\..\\..\\x", "evil"}}, "Invalid zip entry name"},
      {"NUL in a name", {{std::string("ok\0/../../x", 11), "evil"}}, "Invalid zip entry name"},
      {"bomb", {{"zeros", zeros, true}}, "Failed to extract file: the archive inflates to more than 1048576 bytes"},
      {"too many entries", {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}},
       "Failed to extract file: the archive holds more than 3 entries"},
      {"file over a folder", {{"d/", ""}, {"d", "x"}}, "Failed to create file: Is a directory"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto base = dir / std::to_string(n++);
    // Two levels below `base`, so that a name climbing one or two folders would land at a place
    // the checks below look at, still inside the test's own folder.
    const auto target = base / "deep" / "target";
    fs::create_directories(target);
    write_zip((base / "a.zip").string(), c.entries);
    auto done = extract_zip_archive(base / "a.zip", target, ExtractLimits{.max_bytes = 1 << 20, .max_entries = 3});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, c.expected);
    if (c.written_before != nullptr) {
      EXPECT_TRUE(fs::exists(target / c.written_before));
    }
    EXPECT_FALSE(fs::exists(base / "deep" / "x"));
    EXPECT_FALSE(fs::exists(base / "x"));
  }
}

TEST(ExtractZip, UnreadableArchives) {
  TempDir dir;
  write_zip((dir / "good.zip").string(), {{"top/file.txt", std::string(4096, 'a'), true}});
  const std::string good = read_file(dir / "good.zip");
  std::string damaged = good;
  // The name top/file.txt has 12 bytes, so the data starts at offset 42 and 46 is its fifth byte;
  // XOR with a nonzero value is sure to change it.
  damaged[46] = static_cast<char>(damaged[46] ^ 0x55);  // inside the deflated data (after 30 + 12 bytes of header)
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected_prefix;
  };
  // A ZIP file has its directory at the end. Half a file has lost it and cannot be read as an
  // archive, while a changed data byte leaves it readable and shows only when that entry is
  // extracted.
  const Case cases[] = {
      {"html", "<!DOCTYPE html><html><body>Service unavailable</body></html>", "Failed to read zip: "},
      {"truncated", good.substr(0, good.size() / 2), "Failed to read zip: "},
      {"empty", "", "Failed to read zip: "},
      {"damaged data", damaged, "Failed to extract file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "bad.zip", c.bytes);
    auto done = extract_zip_archive(dir / "bad.zip", dir / "out");
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message.starts_with(c.expected_prefix)) << done.error().message;
  }
  auto missing = extract_zip_archive(dir / "missing.zip", dir / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to open zip: No such file or directory");
}

TEST(ExtractSource, FindsTheRepositoryFolder) {
  TempDir dir;
  write_zip((dir / "ours.zip").string(),
            {{"aaa-other/", ""}, {std::string(kRoot) + "/GW2EIParserCLI/x.cs", "class X {}"}});
  // The matching folder is found although another top folder precedes it in the archive.
  auto root = extract_ei_source_blocking(dir / "ours.zip", dir / "t1");
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ(*root, dir / "t1" / "source" / kRoot);

  // Another owner's fork, and a link carrying our name (written as a file).
  write_zip((dir / "foreign.zip").string(), {{"mallory-GW2-Elite-Insights-Parser-1a2b3c/GW2EIParserCLI/x.cs", ""},
                                             {std::string(kRoot), "mallory-GW2-Elite-Insights-Parser-1a2b3c", false, true}});
  // A fresh target, so the folder unpacked to t1 cannot be found again. The entry with the right
  // name is a plain file, and only a folder is accepted as the source root.
  auto foreign = extract_ei_source_blocking(dir / "foreign.zip", dir / "t2");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "Could not find extracted source directory");
}

}  // namespace
}  // namespace brenk::ei_install
