// src/support/service_addresses.cpp
#include "support/service_addresses.h"

#include <stdexcept>

#include "support/http.h"

namespace brenk {

// Keeps one base address per service name in a map that defaults() fills. Both setters only
// replace entries, so the set of names stays fixed, and base() hands out a reference into the map
// that shows later changes.
ServiceAddresses ServiceAddresses::defaults() {
  ServiceAddresses addresses;
  addresses.bases_ = {
      {std::string(kGw2Api), BRENK_GW2_API_URL},       {std::string(kWingman), BRENK_WINGMAN_URL},
      {std::string(kGithub), BRENK_GITHUB_API_URL},    {std::string(kArchive), BRENK_ARCHIVE_URL},
      {std::string(kForum), BRENK_FORUM_URL},          {std::string(kGameSite), BRENK_GAME_SITE_URL},
      {std::string(kDpsReport), BRENK_DPS_REPORT_URL}, {std::string(kApi), BRENK_API_URL},
      {std::string(kCdn), BRENK_CDN_URL},              {std::string(kWeb), BRENK_WEB_URL},
      {std::string(kUpdater), BRENK_UPDATER_HOST},     {std::string(kWiki), BRENK_WIKI_URL},
  };
  return addresses;
}

const std::string& ServiceAddresses::base(std::string_view name) const {
  auto it = bases_.find(name);
  if (it == bases_.end()) throw std::out_of_range("unknown service " + std::string(name));
  return it->second;
}

Status ServiceAddresses::set(std::string_view name, std::string_view url) {
  auto it = bases_.find(name);
  if (it == bases_.end()) return fail("Unknown service '{}'", name);
  while (url.ends_with('/')) url.remove_suffix(1);
  // The check runs before the assignment, so a refused address leaves the old base in place. It
  // sees the address without its trailing slashes, which keeps base plus "/path" from doubling
  // them.
  if (auto allowed = http::check_url(url, false); !allowed) {
    return fail("Service address for '{}' must be https (plain http only on a loopback host): {}", name,
                allowed.error().message);
  }
  it->second = std::string(url);
  return {};
}

Status ServiceAddresses::set_from_argument(std::string_view name_equals_url) {
  auto equals = name_equals_url.find('=');
  if (equals == std::string_view::npos) return fail("expected NAME=URL, got '{}'", name_equals_url);
  return set(name_equals_url.substr(0, equals), name_equals_url.substr(equals + 1));
}

std::vector<std::string> ServiceAddresses::names() const {
  std::vector<std::string> out;
  for (const auto& [name, base] : bases_) out.push_back(name);
  return out;
}

}  // namespace brenk
