// src/platform/asset_scheme.cpp
#include "platform/asset_scheme.h"

#include "support/logging.h"
#include "assets/assets.h"
#include "platform/gobject_ptr.h"

namespace brenk::platform {
namespace {

// Answers requests for the app's own pages from an asset table in memory, and builds and
// recognises the addresses of those pages. Registration hands the request handler a plain pointer
// to the table, not a copy, so the table must outlive every request the web context can still
// make. Each request ends in exactly one finish call, with either the asset or an error.
void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void handle_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& table = *static_cast<const assets::AssetTable*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve(table, path != nullptr ? path : "");
  if (!served) {
    logger("app_lib::assets").error("{}", served.error().message);
    finish_with_error(request, served.error().message);
    return;
  }
  // The body moves to the heap so that GBytes can use its buffer without a copy. The stream holds
  // its own reference after the unref below, and the string is deleted when the last reference
  // goes.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->media_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::string app_url(std::string_view page) {
  std::string url = std::string(kAppOrigin) + "/";
  url += page.starts_with('/') ? page.substr(1) : page;
  return url;
}

bool is_app_url(std::string_view uri) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  return uri.starts_with(prefix) || uri == kAppOrigin;
}

void register_asset_scheme(WebKitWebContext* context, const assets::AssetTable& table) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, handle_request,
                                         const_cast<assets::AssetTable*>(&table), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
}

}  // namespace brenk::platform
