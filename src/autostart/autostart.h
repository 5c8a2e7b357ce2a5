// src/autostart/autostart.h
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace brenk::app {
struct CommandSpec;
}

namespace brenk::autostart {

//! The entry's name: the package name.
inline constexpr const char* kEntryName = "brenk";

//! `<home>/.config/autostart/brenk.desktop` (XDG_CONFIG_HOME is not
//! consulted); fails when no home directory is known.
Result<std::filesystem::path> autostart_entry_path();

//! The program the entry starts: the AppImage file when running from one
//! (its runtime sets APPIMAGE), else the running executable.
std::filesystem::path launch_path();

//! One Exec argument quoted by the Desktop Entry rules when it needs quoting
//! (reserved characters); a plain path is returned unchanged. "%" is always
//! doubled, and the string-value escapes (backslash, line break, tab,
//! carriage return) are applied last.
std::string quote_exec_argument(std::string_view argument);

//! The entry's eight lines (no line break after the last).
std::string autostart_entry_content(std::string_view name, const std::filesystem::path& launch);

//! Whether the entry file exists. Never fails (no home: false). Main thread.
bool autolaunch_get();

//! Writes (enabled) or removes the entry. Fails with "Failed to enable
//! autolaunch: {}" or "Failed to disable autolaunch: {}". Main thread.
Status autolaunch_set(bool enabled);

//! autolaunch_get, autolaunch_set (answered on the main thread).
std::vector<app::CommandSpec> autostart_commands();

}  // namespace brenk::autostart
