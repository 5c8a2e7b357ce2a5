// src/platform/opener.h
#pragma once

#include <string_view>

#include "support/opener.h"
#include "support/result.h"

namespace brenk::app_context {
class OpenerScope;
}

namespace brenk::platform {

//! Hands `url` to the desktop's default program for its scheme, when the
//! scope allows it; fails with "Not allowed to open url {}" otherwise, or
//! with the desktop's reason. GTK thread.
Status open_url(const app_context::OpenerScope& scope, std::string_view url);

//! Shows a file or folder selected in the desktop's file manager (the
//! FileManager1 D-Bus service), else opens the folder that holds it.
//! GTK thread.
Status reveal_item_in_dir(std::string_view path);

//! The desktop's default application for a local file, as the core's
//! FileOpener: each request is carried out on the GTK thread while the
//! caller waits.
class DesktopFileOpener final : public FileOpener {
 public:
  Status open_file(const std::string& path) override;
};

}  // namespace brenk::platform
