// src/platform/asset_scheme.h
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace brenk::assets {
struct AssetTable;
}

namespace brenk::platform {

//! The scheme the app's own pages are served from, and their origin.
inline constexpr const char* kAppScheme = "brenk";
inline constexpr const char* kAppOrigin = "brenk://localhost";

//! "brenk://localhost/<page>" for a page of the embedded front end
//! ("index.html", "index.html#/logs/debug/7").
std::string app_url(std::string_view page);
//! True when `uri` is a document of the app's own origin.
bool is_app_url(std::string_view uri);

//! Serves the embedded front end on the app scheme of `context`: every
//! request is answered in-process from `table`. Registers the scheme as
//! secure so that pages on it get secure-context features. GTK thread.
void register_asset_scheme(WebKitWebContext* context, const assets::AssetTable& table);

}  // namespace brenk::platform
