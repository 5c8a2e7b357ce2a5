// src/support/service_addresses.h
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace brenk {

//! The base addresses of every outside service (scheme, host, optional
//! port and path prefix, no trailing slash). The defaults are build settings
//! (cmake/settings.cmake); the App carries one value, tests and
//! `brenk-invoke --service NAME=URL` replace entries. Plain data: set it up
//! before tasks that read it run.
class ServiceAddresses {
 public:
  // The names a base is known by.
  static constexpr std::string_view kGw2Api = "gw2api";          //!< the game's public web API
  static constexpr std::string_view kWingman = "wingman";        //!< the Wingman service (patch list)
  static constexpr std::string_view kGithub = "github";          //!< the parser's releases API
  static constexpr std::string_view kArchive = "archive";        //!< where release archives are served from
  static constexpr std::string_view kForum = "forum";            //!< the game's forum (three news feeds)
  static constexpr std::string_view kGameSite = "gamesite";      //!< the game's web site (one news feed)
  static constexpr std::string_view kDpsReport = "dpsreport";    //!< the dps.report service
  static constexpr std::string_view kWiki = "wiki";              //!< the game's public wiki
  static constexpr std::string_view kApi = "api";                //!< the product's HTTP API
  static constexpr std::string_view kCdn = "cdn";                //!< the product's download server
  static constexpr std::string_view kWeb = "web";                //!< the product's web site
  static constexpr std::string_view kUpdater = "updater";        //!< the host of the update manifest

  //! Every name with its built-in default.
  static ServiceAddresses defaults();

  //! The base of a known name; an unknown name is a programming error
  //! (std::out_of_range).
  const std::string& base(std::string_view name) const;
  //! base(name) followed by `path` ("/api/patches").
  std::string url(std::string_view name, std::string_view path) const { return base(name) + std::string(path); }

  //! Replaces one base. Fails with "Unknown service '{}'" for a name that is
  //! not listed, and with "Service address for '{}' must be https (plain
  //! http only on a loopback host): {}" otherwise. A trailing slash is dropped.
  Status set(std::string_view name, std::string_view url);
  //! "NAME=URL", as brenk-invoke takes it.
  Status set_from_argument(std::string_view name_equals_url);

  std::vector<std::string> names() const;

 private:
  std::map<std::string, std::string, std::less<>> bases_;
};

}  // namespace brenk
