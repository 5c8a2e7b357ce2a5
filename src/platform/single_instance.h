// src/platform/single_instance.h
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "platform/gobject_ptr.h"

namespace brenk::platform {

//! How a launch takes part in the single-instance rule.
enum class InstanceRole {
  //! The windowed application: becomes the one instance when none runs.
  Primary,
  //! The command-line parse mode: hands over to a running instance, but
  //! never becomes the instance itself, so that a windowed launch during a
  //! long parse still starts (and a second parse is not swallowed).
  Launcher,
};

//! The outcome of the single-instance check.
struct InstanceClaim {
  //! Set when another instance ran: this launch handed it its arguments and
  //! working directory, and must end with this status (0 when the running
  //! instance accepted them).
  std::optional<int> handed_over;
  //! Primary only: the application registered under the identifier on the
  //! session bus; its "command-line" signal reports later launches. Also
  //! set (unregistered on the bus) when no session bus is reachable, in
  //! which case every launch is its own instance.
  GObjectPtr<GApplication> application;
};

//! Looks for the running instance of `identifier` on the D-Bus session bus
//! (its well-known name is the identifier) and hands `args` (the full
//! command line, program name first) and the working directory over when
//! one runs. Opens no display, creates no widget. Main thread, before the
//! event loop runs.
InstanceClaim claim_single_instance(const std::string& identifier, InstanceRole role,
                                    const std::vector<std::string>& args);

}  // namespace brenk::platform
