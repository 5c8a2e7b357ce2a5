// src/app_context/app_context.h
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace brenk::assets {
struct AssetTable;
}

namespace brenk::app_context {

//! Package information of the program.
struct PackageInfo {
  std::string name;         // "brenk"
  std::string version;      // "0.4.3"
  std::string description;  // "Brenk desktop app"
  std::string executable;   // "brenk"
  std::vector<std::string> authors;
};

//! One window the desktop layer creates at start.
struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // "index.html", a path of the embedded front end
  std::string title;  // "Brenk"
  int width = 0;      // logical pixels
  int height = 0;
  bool resizable = true;
  bool visible = true;
};

//! The self-updater's configuration.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // "<host>/releases/latest.json"
  std::string pubkey;                  // Base64 of the minisign .pub text
  std::string windows_install_mode;    // "passive"
};

//! The plugin commands the front end may call, each allowed only in the
//! windows whose label matches. Keys are "plugin:<plugin>|<command>".
class CommandAcl {
 public:
  CommandAcl(std::vector<std::string> allowed, std::vector<std::string> window_patterns);
  //! True when `key` is allowed in the window `window_label`.
  bool allows(std::string_view key, std::string_view window_label) const;
  //! Allowed keys, sorted.
  const std::vector<std::string>& allowed() const { return allowed_; }

 private:
  std::vector<std::string> allowed_;
  std::vector<std::string> window_patterns_;
};

//! Addresses the opener may hand to the desktop ("mailto:*", "https://*").
class OpenerScope {
 public:
  explicit OpenerScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
  bool allows(std::string_view url) const;
  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  std::vector<std::string> patterns_;
};

//! Everything the desktop layer builds the application from. Immutable once
//! built; safe to read from any thread.
struct AppContext {
  std::string identifier;  // "com.vostel.brenk"
  std::string product_name;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  //! The command-line definition: description, subcommands with their args.
  nlohmann::json cli;
  UpdaterConfig updater;
  CommandAcl acl;
  OpenerScope opener_scope;
  //! The key every command request of the app's own pages carries. Drawn
  //! from the system's random source when the context is built, so it is
  //! new each run and never part of the executable.
  std::string invoke_key;
  //! Key of the default window icon in the asset table.
  std::string default_window_icon;
  const assets::AssetTable* assets = nullptr;

  const WindowConfig* window(std::string_view label) const;
};

//! Builds the application context over the given asset table. Throws only
//! when the system's random source fails (start-up treats that as fatal).
AppContext build_generated_context(const assets::AssetTable& assets);

//! The answer of the command-line facility.
struct CliMatches {
  //! The matched subcommand ("parse"), or none.
  std::optional<std::string> subcommand;
  //! The subcommand's arguments by name ({"path": "a.zevtc"}).
  nlohmann::json args = nlohmann::json::object();
};

//! Parses `args` (without the program name) against a command-line
//! definition. Requests for help or version are not acted upon and give an
//! empty match. Fails with the parser's message for anything it rejects
//! (unknown options, a subcommand without its required argument).
Result<CliMatches> parse_command_line(const nlohmann::json& definition,
                                      const std::vector<std::string>& args);

}  // namespace brenk::app_context
