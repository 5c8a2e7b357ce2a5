// tests/ei_process/output_files_test.cpp
#include "ei_process/outputs.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace brenk::ei_process {
namespace {

namespace fs = std::filesystem;

TEST(IsOwnOutputFile, OnlyOutputsInsideTheOutputFolder) {
  testing::TempDir dir;
  const fs::path out = dir / "cache";
  testing::write_file(out / "a.json.gz", "x");
  testing::write_file(out / "sub" / "b.html", "x");
  testing::write_file(dir / "cache2" / "c.json", "x");
  testing::write_file(dir / "elsewhere" / "d.json", "x");
  testing::write_file(dir / "elsewhere" / "notes.txt", "x");
  fs::create_symlink(dir / "elsewhere" / "d.json", out / "link.json");
  fs::create_symlink(dir / "elsewhere" / "notes.txt", out / "disguised.json");
  fs::create_symlink(dir / "elsewhere", out / "linked-dir");
  // The output folder reached through a link is still the output folder.
  fs::create_symlink(out, dir / "cache-link");

  struct Case {
    fs::path path;
    bool own;
  };
  const Case cases[] = {
      {out / "a.json.gz", true},
      {out / "sub" / "b.html", true},
      {out / "A.JSON", true},               // not there (yet): deleting it is harmless
      {dir / "cache-link" / "a.json.gz", true},
      {out / "x.txt", false},
      {out / ".." / "cache2" / "c.json", false},
      {dir / "cache2" / "c.json", false},  // a sibling whose name merely starts alike
      {dir / "elsewhere" / "d.json", false},
      {out / "link.json", false},          // a link out of the folder
      {out / "disguised.json", false},
      {out / "linked-dir" / "d.json", false},
      {out, false},
      {"cache/a.json.gz", false},          // relative: depends on the working folder
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_own_output_file(c.path, out), c.own);
  }
}

TEST(OutputNameKey, LogsWhoseOutputsWouldShareNamesShareTheKey) {
  struct Case {
    const char* a;
    const char* b;
    bool shared;
  };
  const Case cases[] = {
      {"/logs/x/20240101-120000.zevtc", "/logs/x/20240101-120000.zevtc", true},
      {"/logs/x/20240101-120000.zevtc", "/logs/y/20240101-120000.zevtc", true},  // another folder
      {"/logs/x/20240101-120000.zevtc", "/logs/x/20240101-120000.evtc", true},   // another extension
      {"/logs/x/20240101-120000.evtc.zip", "/logs/x/20240101-120000.zevtc", true},
      {"/logs/x/Fight.zevtc", "/logs/x/fight.zevtc", true},                      // case-blind folders
      {"/logs/x/20240101-120000.zevtc", "/logs/x/20240101-120001.zevtc", false},
      {"/logs/x.y/a.zevtc", "/logs/x.y/b.zevtc", false},                         // dots of the folder
      {"/logs/x/fight.zevtc", "/logs/x/fights.zevtc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(output_name_key(c.a) == output_name_key(c.b), c.shared);
  }
}

}  // namespace
}  // namespace brenk::ei_process
