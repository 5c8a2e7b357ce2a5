// tests/e2e/tray_host.h
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/result.h"

namespace brenk::e2e {

//! A tray item that registered with the host: its bus name and object path.
struct TrayItem {
  std::string bus_name;
  std::string path;
};

//! A tray host on the session bus, as a desktop panel runs one: it owns
//! org.kde.StatusNotifierWatcher, records the items that register, reads
//! their properties and menus, and clicks menu entries over
//! com.canonical.dbusmenu as a user would.
class TrayHost {
 public:
  //! Owns the watcher's name (serving it on a thread of its own) and waits
  //! until the bus confirms it.
  static Result<std::unique_ptr<TrayHost>> start();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  //! The first item that registered, waiting up to `timeout`.
  Result<TrayItem> wait_item(std::chrono::milliseconds timeout);
  //! A text property of the item (org.kde.StatusNotifierItem), such as
  //! "Title", "IconName" or "IconThemePath".
  Result<std::string> text_property(const TrayItem& item, const std::string& name);
  //! The labels of the item's menu entries, in order.
  Result<std::vector<std::string>> menu_labels(const TrayItem& item);
  //! Clicks the menu entry labelled `label`.
  Status click(const TrayItem& item, const std::string& label);

 private:
  struct State;
  explicit TrayHost(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brenk::e2e
