// tests/testing/temp_dir.h
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brenk::testing {

//! A fresh directory under the system temp folder, removed with everything
//! in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  //! path() / name
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

//! Writes `contents` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view contents);
//! The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
//! The folder of the real third-party logs shipped beside the repository.
std::filesystem::path real_fixtures_dir();

}  // namespace brenk::testing
