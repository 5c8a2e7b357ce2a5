// tests/testing/ei_standin.cpp
#include "testing/ei_standin.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace brenk::testing {

std::filesystem::path ei_standin_binary() { return BRENK_EI_STANDIN_PATH; }

std::filesystem::path install_ei_standin(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto target = dir / kEiExecutableName;
  std::error_code ignored;
  // A link cannot be created over an existing name, so an earlier one is removed first, which
  // makes repeated installs work.
  std::filesystem::remove(target, ignored);
  std::filesystem::create_symlink(ei_standin_binary(), target);
  return target;
}

std::vector<nlohmann::json> read_ei_standin_records(const std::filesystem::path& record_file) {
  std::vector<nlohmann::json> records;
  std::ifstream in(record_file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) records.push_back(nlohmann::json::parse(line));
  }
  return records;
}

ScopedEnv::~ScopedEnv() {
  // Undone newest first: if a variable was set twice, the value from before the first set is
  // written last and stays.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

ScopedEnv& ScopedEnv::set(std::string name, std::optional<std::string> value) {
  const char* old = std::getenv(name.c_str());
  // The old value is copied before setenv, which may invalidate the pointer from getenv.
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
  return *this;
}

}  // namespace brenk::testing
