// tests/testing/ei_standin.h
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenk::testing {

//! The name the parser's start script has in an installation directory.
inline constexpr const char* kEiExecutableName = "GuildWars2EliteInsights-CLI";

//! The built stand-in parser (tools/ei_standin); its switches are listed in
//! tools/ei_standin/README.md.
std::filesystem::path ei_standin_binary();

//! Installs the stand-in as `<dir>/GuildWars2EliteInsights-CLI` (a symbolic
//! link to the built binary), creating `dir`; returns the installed path.
std::filesystem::path install_ei_standin(const std::filesystem::path& dir);

//! The runs recorded in an EI_STANDIN_RECORD file, one JSON object each
//! (`argv`, `cwd`, `configPath`, `configText`, `config`, `env`); empty when the file
//! does not exist.
std::vector<nlohmann::json> read_ei_standin_records(const std::filesystem::path& record_file);

//! Sets (or, with no value, unsets) environment variables for the life of
//! the object and restores the old values afterwards. Test processes run one
//! test each, so changing the process environment is safe; spawned children
//! (the stand-in parser) inherit it.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::string name, std::optional<std::string> value) { set(std::move(name), std::move(value)); }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  //! Sets one more variable (the first old value is the one restored).
  ScopedEnv& set(std::string name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace brenk::testing
