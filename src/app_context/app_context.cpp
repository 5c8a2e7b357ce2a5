// src/app_context/app_context.cpp
#include "app_context/app_context.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <CLI/CLI.hpp>

namespace brenk::app_context {
namespace {

// Commands of the framework's plugins that the app's pages may call; the
// list is kept sorted by key and every entry is allowed in "main" only.
// (The app's own commands are answered by the dispatcher and not listed.)
struct PluginCommands {
  const char* plugin;
  // Bare command names; build_generated_context joins them with the plugin into keys such as
  // "plugin:log|log".
  std::vector<const char*> commands;
};

const std::vector<PluginCommands>& plugin_commands() {
  static const std::vector<PluginCommands> table = {
      {"app", {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version"}},
      {"cli", {"cli_matches"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"sql", {"close", "load", "select"}},
      {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
                 "reset", "save", "set", "values"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                  "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                  "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  return table;
}

// Returns 32 random bytes as 64 lowercase hex digits. Throws when the random source fails for a
// reason other than an interrupting signal.
std::string random_key() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked for, so each round requests only the rest,
    // behind what is already filled.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // The high half goes first, so byte 0x2f becomes "2f".
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

// "*" matches any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  // `star` is the position of the latest "*" in the pattern, npos while none was met. `mark` is
  // where the text after that star's run is currently assumed to begin.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes an empty run; it grows only when a later character fails to match.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes right after
      // it. For "a*c" against "abbc", `mark` goes from 1 to 3, where "c" matches. Earlier stars
      // need no second try, since the latest one can absorb whatever they would.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Builds the definition in the shape parse_command_line reads: subcommands keyed by name, each
// with an array of args. That function uses an argument's name, description and required entries,
// but not its index or takesValue.
nlohmann::json cli_definition() {
  nlohmann::json path_arg = nlohmann::json::object();
  path_arg["description"] = "Path to the .evtc or .zevtc log file";
  path_arg["index"] = 1;
  path_arg["name"] = "path";
  path_arg["required"] = true;
  path_arg["takesValue"] = true;
  nlohmann::json parse = nlohmann::json::object();
  parse["description"] = "Parse an .evtc/.zevtc log file with Elite Insights";
  parse["args"] = nlohmann::json::array({path_arg});
  nlohmann::json definition = nlohmann::json::object();
  definition["description"] = "brenk \u2014 Guild Wars 2 log manager";
  definition["subcommands"] = {{"parse", parse}};
  return definition;
}

}  // namespace

CommandAcl::CommandAcl(std::vector<std::string> allowed, std::vector<std::string> window_patterns)
    : allowed_(std::move(allowed)), window_patterns_(std::move(window_patterns)) {
  // allows() looks keys up with a binary search, which needs this order.
  std::sort(allowed_.begin(), allowed_.end());
}

bool CommandAcl::allows(std::string_view key, std::string_view window_label) const {
  // Keys must match exactly; patterns apply only to window labels. With no window patterns every
  // request is denied.
  if (!std::binary_search(allowed_.begin(), allowed_.end(), key)) return false;
  return std::any_of(window_patterns_.begin(), window_patterns_.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, window_label); });
}

bool OpenerScope::allows(std::string_view url) const {
  // One matching pattern is enough, but it must cover the whole address, and case counts. An empty
  // list allows nothing.
  return std::any_of(patterns_.begin(), patterns_.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, url); });
}

// The pointer refers to an element of `windows`, so it is valid only while the context lives and
// that vector is unchanged. Null when no label matches.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& window : windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

// The context stores the address of `assets`, not a copy, so the table must outlive it.
AppContext build_generated_context(const assets::AssetTable& assets) {
  std::vector<std::string> allowed;
  for (const auto& entry : plugin_commands()) {
    for (const char* command : entry.commands) {
      allowed.push_back(fmt::format("plugin:{}|{}", entry.plugin, command));
    }
  }
  // Designated initializers have to follow the declaration order of the members, so a new member
  // takes the same place here as in the struct. Members left out, such as a window's `resizable`,
  // keep their defaults.
  return AppContext{
      .identifier = BRENK_APP_IDENTIFIER,
      .product_name = "brenk",
      .package = {.name = "brenk",
                  .version = BRENK_VERSION,
                  .description = "Brenk desktop app",
                  .executable = "brenk",
                  .authors = {"vostel"}},
      .windows = {{.label = "main", .page = "index.html", .title = "Brenk", .width = 1600, .height = 900}},
      .cli = cli_definition(),
      .updater = {.endpoints = {std::string(BRENK_UPDATER_HOST) + "/releases/latest.json"},
                  .pubkey = BRENK_UPDATER_PUBKEY,
                  .windows_install_mode = "passive"},
      .acl = CommandAcl(std::move(allowed), {"main"}),
      .opener_scope = OpenerScope({"mailto:*", "tel:*", "http://*", "https://*"}),
      .invoke_key = random_key(),
      .default_window_icon = "/favicon.svg",
      .assets = &assets,
  };
}

Result<CliMatches> parse_command_line(const nlohmann::json& definition,
                                      const std::vector<std::string>& args) {
  CLI::App app{definition.value("description", std::string()), "brenk"};
  // Help and version are recognised (so they are not "unknown"), but the
  // program does not act on them: it starts as usual.
  app.set_version_flag("-V,--version", std::string(BRENK_VERSION));

  struct Bound {
    CLI::App* command;
    std::string subcommand;
    std::string name;
    std::string value;
  };
  // CLI11 keeps a reference to each `value` and writes to it while parsing. Holding every Bound by
  // pointer keeps that address fixed when the vector grows.
  std::vector<std::unique_ptr<Bound>> bound;
  if (definition.contains("subcommands")) {
    for (const auto& [name, sub] : definition["subcommands"].items()) {
      CLI::App* command = app.add_subcommand(name, sub.value("description", std::string()));
      for (const auto& arg : sub.value("args", nlohmann::json::array())) {
        auto holder = std::make_unique<Bound>(Bound{command, name, arg.value("name", std::string()), {}});
        // A name without dashes, such as "path", becomes a positional argument.
        CLI::Option* option =
            command->add_option(holder->name, holder->value, arg.value("description", std::string()));
        if (arg.value("required", false)) option->required();
        bound.push_back(std::move(holder));
      }
    }
  }

  // CLI11's vector overload of parse takes the arguments last first, so {"parse", "a.zevtc"} is
  // passed as {"a.zevtc", "parse"}.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return CliMatches{};
  } catch (const CLI::CallForAllHelp&) {
    return CliMatches{};
  } catch (const CLI::CallForVersion&) {
    return CliMatches{};
  } catch (const CLI::ParseError& e) {
    // The help and version exceptions derive from ParseError too, so their handlers must stay
    // above this one or such requests would be reported as failures.
    return fail("{}", e.what());
  }

  CliMatches matches;
  // Called without arguments, get_subcommands gives those found on the command line. Only the
  // first is reported; with none, the match stays empty.
  for (CLI::App* command : app.get_subcommands()) {
    matches.subcommand = command->get_name();
    for (const auto& holder : bound) {
      // Two subcommands may share an argument name, so the owner is compared as well. An optional
      // argument that was not given is left out of `args` instead of appearing as an empty string.
      if (holder->command == command && command->count(holder->name) > 0) {
        matches.args[holder->name] = holder->value;
      }
    }
    break;
  }
  return matches;
}

}  // namespace brenk::app_context
