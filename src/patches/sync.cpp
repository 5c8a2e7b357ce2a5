// src/patches/sync.cpp
// Synchronisation of the eras from the Wingman service: one run at a time
// (a permit taken without waiting), at most one successful run per 600 s.
#include <chrono>

#include "app/app.h"
#include "support/logging.h"
#include "app/services.h"
#include "patches/patches.h"
#include "support/http.h"
#include "support/utf8.h"

namespace brenk::patches {

namespace {

// The list is small (about 10 KB today); the cap keeps a broken or hostile
// answer from filling memory.
constexpr std::uint64_t kMaxWingmanBody = 4u << 20;

// The body as UTF-8 text, in the character set the answer names.
Result<std::string> body_text(const http::Response& response) {
  std::string charset = response.charset();
  // No charset counts as UTF-8. The bytes are returned unchecked; malformed UTF-8 inside a JSON
  // string is refused later by the parser.
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii") return response.body;
  if (charset == "iso-8859-1" || charset == "latin1") {
    std::string text;
    text.reserve(response.body.size());
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and pass the
    // ASCII test.
    for (unsigned char byte : response.body) {
      if (byte < 0x80) {
        text.push_back(static_cast<char>(byte));
      } else {
        // A Latin-1 byte equals its code point, and U+0080 to U+00FF take two bytes in UTF-8: 0xE9
        // becomes 0xC3 0xA9.
        text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
      }
    }
    return text;
  }
  return fail("unsupported charset {}", charset);
}

// The storing end of a run: one lookup per record, one insert per new era,
// then the success mark. Blocking.
Result<PatchSyncResult> store_rows(app_db::AppDbPool& pool, const std::vector<NewPatchRow>& rows, std::int64_t now) {
  PatchSyncResult result;
  for (const auto& row : rows) {
    const std::string& id = *row.wingman_id;
    auto found = find_patch_by_wingman_id(pool, id);
    if (!found) {
      result.errors.push_back(fmt::format("{}: {}", id, found.error().message));
      // A failing record is noted and the loop goes on, so one bad row does not hold back the
      // others.
      continue;
    }
    if (*found) {
      // Also counts an id that occurs twice in the list, since the first occurrence has been
      // stored by then.
      ++result.skipped;
      continue;
    }
    if (auto inserted = insert_patch(pool, row); inserted) {
      ++result.added;
    } else {
      result.errors.push_back(fmt::format("{}: {}", id, inserted.error().message));
    }
  }
  // Written even when `errors` has entries, so a partly failed run starts the cooldown too. If the
  // mark itself fails, the run fails, but the inserted rows stay.
  BRENK_TRY(mark_patch_sync_success(pool, now));
  result.last_synced_at = now;
  result.cooldown_ends_at = now + kPatchSyncCooldownSeconds;
  return result;
}

}  // namespace

std::int64_t system_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void register_patch_sync_state(app::App& app) { app.manage(std::make_shared<PatchSyncRuntimeState>()); }

nlohmann::ordered_json to_json(const PatchSyncResult& result) {
  nlohmann::ordered_json json;
  json["added"] = result.added;
  json["skipped"] = result.skipped;
  json["errors"] = result.errors;
  json["lastSyncedAt"] = result.last_synced_at;
  json["cooldownEndsAt"] = result.cooldown_ends_at;
  return json;
}

// The end is exclusive: after a run at 1000, a call at 1599 returns 1600 and a call at 1600
// returns nothing.
std::optional<std::int64_t> cooldown_end(const std::optional<std::int64_t>& last_synced_at, std::int64_t now) {
  if (!last_synced_at) return std::nullopt;
  // A start in the future means the clock was set back since: honouring it
  // would block every synchronisation until that moment plus the cooldown.
  if (*last_synced_at > now) return std::nullopt;
  std::int64_t end = *last_synced_at + kPatchSyncCooldownSeconds;
  if (now < end) return end;
  return std::nullopt;
}

asio::awaitable<Result<PatchSyncResult>> sync_patches_from_wingman(app_db::AppDbPool pool, app::App& app,
                                                                   PatchSyncRuntimeState& state) {
  // Held in the coroutine frame across every co_await below, so a second call fails until this one
  // has finished, however it ends.
  Permit permit = state.permit.try_acquire();
  if (!permit.owns()) co_return fail("Patch sync is already running");

  // Capturing by reference works in these lambdas because the frame, with `pool` in it, stays
  // alive while the coroutine waits for the blocking thread.
  auto read_meta = [&pool] { return read_patch_sync_meta(pool); };
  auto meta = co_await app.runtime().run_blocking(read_meta);
  if (!meta) co_return std::move(meta).error();
  // Read once, before the fetch: the same value decides the cooldown and is stored as the time of
  // success, so a slow download does not lengthen the cooldown.
  const std::int64_t now = state.unix_now();
  if (auto end = cooldown_end(meta->last_synced_at, now)) co_return fail("Patch sync is in cooldown until {}", *end);

  http::Request request{.url = app::services(app).url(ServiceAddresses::kWingman, "/api/patches"),
                        .max_body_bytes = kMaxWingmanBody};
  auto response = co_await app::http(app).fetch(std::move(request));
  if (!response) co_return fail("Cannot reach GW2 Wingman patches API: {}", response.error().message);
  // Checked before body_error, so an error status is reported even when its body could not be
  // read.
  if (response->status >= 400 && response->status <= 599) {
    co_return fail("GW2 Wingman patches API returned an error: {}", response->status_text());
  }
  if (response->body_error) co_return fail("Cannot read GW2 Wingman patches response: {}", response->body_error->message);
  auto text = body_text(*response);
  if (!text) co_return fail("Cannot read GW2 Wingman patches response: {}", text.error().message);

  // Parsing goes to the blocking pool to keep the runtime thread free.
  auto parse = [&text] { return parse_wingman_patches(*text); };
  auto rows = co_await app.runtime().run_blocking(parse);
  if (!rows) co_return std::move(rows).error();
  auto store = [&pool, &rows, now] { return store_rows(pool, *rows, now); };
  auto result = co_await app.runtime().run_blocking(store);
  if (!result) co_return result;
  // Sent after each stored run, even when no era was added.
  app.emit("patches:changed");
  app.emit("patches:sync_status_changed");
  co_return result;
}

asio::awaitable<void> run_patch_auto_sync(app::App& app) {
  auto warn = [](const Error& error) {
    logger("app_lib::patches").warn("Failed to auto-sync patches from Wingman: {}", error.message);
  };
  auto pool = app_db::app_db_pool(app);
  if (!pool) {
    // Without a pool there is nowhere to store the error, so it is only logged.
    warn(pool.error());
    co_return;
  }
  auto synced = co_await sync_patches_from_wingman(*pool, app, app.state<PatchSyncRuntimeState>());
  if (synced) co_return;
  const Error& failure = synced.error();
  // The cooldown is recognised by this word in the message of sync_patches_from_wingman. If that
  // text changes, an ordinary cooldown would be stored and shown as an error.
  if (failure.message.find("cooldown") != std::string::npos) co_return;
  auto store = [&pool, &failure] { return set_patch_sync_error(*pool, failure.message); };
  auto stored = co_await app.runtime().run_blocking(store);
  if (!stored) {
    warn(stored.error());
    co_return;
  }
  app.emit("patches:sync_status_changed");
  warn(failure);
}

}  // namespace brenk::patches
