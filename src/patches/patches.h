// src/patches/patches.h
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_db/app_db.h"
#include "support/async_sync.h"
#include "support/result.h"

namespace brenk::app {
struct CommandSpec;
}

// The patch-era store: the `patches` and `patch_sync_meta` tables, the
// Wingman patch-list format, and the list of eras built into the program.
// Every routine runs one statement at a time on a pooled connection (no
// transaction) and blocks: call it on a blocking-pool thread. Failures are
// SQLite's own texts or the texts named below.
namespace brenk::patches {

//! One `patches` row.
struct PatchRow {
  std::int64_t patch_id = 0;
  std::optional<std::string> wingman_id;
  std::string name;
  std::int64_t from_date = 0;   // unix seconds, 00:00 UTC, inclusive
  std::int64_t until_date = 0;  // unix seconds, 00:00 UTC, exclusive
  std::int64_t min_game_build = 0;
  std::optional<std::string> notes_url;
  std::optional<std::string> description;
  bool disabled = false;
  bool operator==(const PatchRow&) const = default;
};

//! {patchId, wingmanId, name, fromDate, untilDate, minGameBuild, notesUrl,
//! description, disabled} in this order; absent optionals are null.
nlohmann::ordered_json to_json(const PatchRow& row);

//! The insert form of an era.
struct NewPatchRow {
  std::optional<std::string> wingman_id;
  std::string name;
  std::optional<std::string> notes_url;
  std::optional<std::string> description;
  std::int64_t from_date = 0;
  std::int64_t until_date = 0;
  std::int64_t min_game_build = 0;
  bool disabled = false;
  bool operator==(const NewPatchRow&) const = default;
};

//! The single `patch_sync_meta` row.
struct PatchSyncMeta {
  std::optional<std::int64_t> last_synced_at;
  std::optional<std::string> last_error;
};

//! Eras, newest `from_date` first (then higher patch_id first); disabled
//! eras only when asked.
Result<std::vector<PatchRow>> list_patches(app_db::AppDbPool& pool, bool include_disabled);
//! The era with this id; "no rows returned by a query that expected to
//! return at least one row" when there is none.
Result<PatchRow> get_patch_by_id(app_db::AppDbPool& pool, std::int64_t patch_id);
//! The era with this Wingman id, or none.
Result<std::optional<PatchRow>> find_patch_by_wingman_id(app_db::AppDbPool& pool, std::string_view wingman_id);
//! Inserts an era and returns it as stored. A Wingman id that a row already
//! has fails with SQLite's uniqueness error.
Result<PatchRow> insert_patch(app_db::AppDbPool& pool, const NewPatchRow& row);
//! True when a stored era begins before `until_date` and ends after
//! `from_date` (half-open spans; disabled eras count).
Result<bool> patch_range_overlaps(app_db::AppDbPool& pool, std::int64_t from_date, std::int64_t until_date);
//! Sets the user-editable fields; an unknown id changes nothing.
Status update_patch_fields(app_db::AppDbPool& pool, std::int64_t patch_id, std::string_view name,
                           const std::optional<std::string>& notes_url,
                           const std::optional<std::string>& description);
//! Deletes every era, the user's included.
Status delete_all_patches(app_db::AppDbPool& pool);

//! Creates the `patch_sync_meta` row when missing.
Status ensure_patch_sync_meta(app_db::AppDbPool& pool);
Result<PatchSyncMeta> read_patch_sync_meta(app_db::AppDbPool& pool);
//! Records a failed synchronisation; last_synced_at is kept.
Status set_patch_sync_error(app_db::AppDbPool& pool, std::string_view error);
//! Records a successful synchronisation begun at `synced_at` and clears the error.
Status mark_patch_sync_success(app_db::AppDbPool& pool, std::int64_t synced_at);

//! Unix seconds of 00:00 UTC of a "YYYY-MM-DD" date; "invalid shipped
//! patch date '{}': {}" otherwise.
Result<std::int64_t> patch_midnight_timestamp(std::string_view date);
//! Reads a Wingman patch list into insert rows, in document order, skipping
//! the record with id "all". "Cannot parse Wingman patch snapshot: {}" for a
//! document that does not fit the format; the first bad date fails the
//! whole list.
Result<std::vector<NewPatchRow>> parse_wingman_patches(std::string_view json_text);

//! The Wingman patch list built into the program (one line of JSON).
std::string_view shipped_patch_snapshot();
//! Inserts every built-in era whose Wingman id is not stored yet; stored
//! rows are never touched.
Status seed_default_patches(app_db::AppDbPool& pool);

// ---- synchronisation from Wingman and the commands ----------------------------

//! Seconds of the cooldown after the start of a successful synchronisation.
inline constexpr std::int64_t kPatchSyncCooldownSeconds = 600;

//! Unix seconds, wall clock.
std::int64_t system_unix_now();

//! The one-permit guard of the synchronisation (managed state), and the
//! clock of its cooldown, which tests replace before anything runs.
struct PatchSyncRuntimeState {
  AsyncSemaphore permit{1};
  std::function<std::int64_t()> unix_now = system_unix_now;
};
//! Registers a fresh PatchSyncRuntimeState on `app` (start-up, after the
//! engine state).
void register_patch_sync_state(app::App& app);

//! The outcome of one successful synchronisation.
struct PatchSyncResult {
  std::uint64_t added = 0;
  std::uint64_t skipped = 0;
  //! "{wingman id}: {error}" per record that failed, in list order.
  std::vector<std::string> errors;
  std::int64_t last_synced_at = 0;
  std::int64_t cooldown_ends_at = 0;
};
//! {added, skipped, errors, lastSyncedAt, cooldownEndsAt}.
nlohmann::ordered_json to_json(const PatchSyncResult& result);

//! The end of the cooldown that applies at `now`, if any. A last
//! synchronisation in the future (the clock moved back) starts none.
std::optional<std::int64_t> cooldown_end(const std::optional<std::int64_t>& last_synced_at, std::int64_t now);

//! One synchronisation: takes the permit without waiting ("Patch sync is
//! already running"), honours the cooldown ("Patch sync is in cooldown
//! until {}"), fetches `/api/patches` from the Wingman service, inserts the
//! eras whose Wingman id is new and records the success; emits
//! "patches:changed" and "patches:sync_status_changed" after it. Failures
//! are not stored here (the callers do that). Runtime coroutine.
asio::awaitable<Result<PatchSyncResult>> sync_patches_from_wingman(app_db::AppDbPool pool, app::App& app,
                                                                   PatchSyncRuntimeState& state);
//! The start-up synchronisation: a failure other than the cooldown is
//! stored as the last error, announced and logged as a warning.
asio::awaitable<void> run_patch_auto_sync(app::App& app);

//! get_patches, add_patch, update_patch, reset_patches,
//! get_patch_sync_status, sync_from_wingman.
std::vector<app::CommandSpec> patches_commands();

}  // namespace brenk::patches
