// src/support/opener.h
#pragma once

#include <string>

#include "support/result.h"

namespace brenk {

//! The desktop's opener: hands a local file to the default application for
//! its type. The program registers one as managed state
//! (App::manage<FileOpener>); without a desktop (the harness, core tests)
//! there is none, unless a test registers its own.
class FileOpener {
 public:
  virtual ~FileOpener() = default;
  //! Opens the file at the absolute `path`; fails with the desktop's reason.
  //! Any thread but the GTK thread; may wait for the desktop.
  virtual Status open_file(const std::string& path) = 0;
};

}  // namespace brenk
