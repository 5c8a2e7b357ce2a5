// src/patches/commands.cpp
// The six era commands: list, add, edit, reset, sync status and sync.
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "patches/patches.h"
#include "support/unicode.h"

namespace brenk::patches {

namespace {

using app::Json;

// Both dates are mandatory in the decoder below, so their zero defaults don't reach a handler. The
// two optionals stay empty when the caller leaves them out.
struct CreatePatchInput {
  std::string name;
  std::int64_t from_date = 0;
  std::int64_t until_date = 0;
  std::optional<std::string> notes_url;
  std::optional<std::string> description;
};

// Carries no dates: an edit can't move a patch in time, which is why the update command needs no
// overlap check.
struct UpdatePatchInput {
  std::string name;
  std::optional<std::string> notes_url;
  std::optional<std::string> description;
};

// One member of an input object, in the decoder's words ("missing field
// `name`", "invalid type: floating point `1.5`, expected i64").
template <class T>
Status read_field(const nlohmann::json& object, const char* key, T& out, bool required) {
  auto it = object.find(key);
  // An absent optional member leaves `out` as the caller initialised it. A member that is present
  // but of the wrong type fails even when it is optional.
  if (it == object.end()) {
    if (required) return fail("missing field `{}`", key);
    return {};
  }
  auto value = app::ArgDecoder<T>::decode(*it);
  if (!value) return std::move(value).error();
  out = std::move(*value);
  return {};
}

// Has to run before the fields are read: `find` on a JSON string or number just returns `end()`,
// so the caller would be told that `name` is missing instead of that the payload has the wrong
// type.
Status expect_object(const nlohmann::json& value, std::string_view type) {
  if (value.is_object()) return {};
  return Error(app::invalid_type(value, fmt::format("struct {}", type)));
}

}  // namespace

}  // namespace brenk::patches

namespace brenk::app {

// Specialised in `brenk::app`, where the template lives, and placed ahead of the handlers because
// a specialisation must be declared before its first use. Fields are read in order and the first
// failure is returned: `{"fromDate": 5}` reports a missing `name`, although `untilDate` is absent
// too.
template <>
struct ArgDecoder<patches::CreatePatchInput> {
  static Result<patches::CreatePatchInput> decode(const nlohmann::json& value) {
    BRENK_TRY(patches::expect_object(value, "CreatePatchInput"));
    patches::CreatePatchInput input;
    BRENK_TRY(patches::read_field(value, "name", input.name, true));
    BRENK_TRY(patches::read_field(value, "fromDate", input.from_date, true));
    BRENK_TRY(patches::read_field(value, "untilDate", input.until_date, true));
    BRENK_TRY(patches::read_field(value, "notesUrl", input.notes_url, false));
    BRENK_TRY(patches::read_field(value, "description", input.description, false));
    return input;
  }
};

// Keys that aren't read here are passed over, so a `fromDate` sent with an edit has no effect and
// raises no error.
template <>
struct ArgDecoder<patches::UpdatePatchInput> {
  static Result<patches::UpdatePatchInput> decode(const nlohmann::json& value) {
    BRENK_TRY(patches::expect_object(value, "UpdatePatchInput"));
    patches::UpdatePatchInput input;
    BRENK_TRY(patches::read_field(value, "name", input.name, true));
    BRENK_TRY(patches::read_field(value, "notesUrl", input.notes_url, false));
    BRENK_TRY(patches::read_field(value, "description", input.description, false));
    return input;
  }
};

}  // namespace brenk::app

namespace brenk::patches {

namespace {

asio::awaitable<Result<Json>> get_patches_command(app::App& app, nlohmann::json args) {
  auto include_disabled = app::opt_arg<bool>(args, "get_patches", "includeDisabled");
  if (!include_disabled) co_return std::move(include_disabled).error();
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  // The job borrows `pool` from the coroutine frame, so the await below must not resume before the
  // job has ended. The flag is copied, and an absent one counts as false, which hides disabled
  // patches.
  auto job = [&pool, include = include_disabled->value_or(false)]() -> Result<Json> {
    auto rows = list_patches(*pool, include);
    if (!rows) return std::move(rows).error();
    Json list = Json::array();
    for (const auto& row : *rows) list.push_back(to_json(row));
    return list;
  };
  co_return co_await app.runtime().run_blocking(job);
}

asio::awaitable<Result<Json>> add_patch_command(app::App& app, nlohmann::json args) {
  auto payload = app::arg<CreatePatchInput>(args, "add_patch", "payload");
  if (!payload) co_return std::move(payload).error();
  // Equal dates are refused as well: 100 to 100 would be an empty range, because the end is
  // exclusive in the overlap test. This is settled before the pool is touched.
  if (payload->from_date >= payload->until_date) co_return fail("Patch from_date must be before until_date");
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  // The overlap test comes first, so a clash returns an error and nothing is inserted.
  auto job = [&pool, &payload]() -> Result<PatchRow> {
    auto overlaps = patch_range_overlaps(*pool, payload->from_date, payload->until_date);
    if (!overlaps) return std::move(overlaps).error();
    if (*overlaps) return fail("Patch date range overlaps an existing patch");
    // Fields not set here, such as `wingman_id` and `min_game_build`, keep the defaults of
    // `NewPatchRow`.
    NewPatchRow row;
    row.name = std::string(trim_unicode(payload->name));
    row.notes_url = payload->notes_url;
    row.description = payload->description;
    row.from_date = payload->from_date;
    row.until_date = payload->until_date;
    return insert_patch(*pool, row);
  };
  auto inserted = co_await app.runtime().run_blocking(job);
  if (!inserted) co_return std::move(inserted).error();
  // Emitted once the insert has succeeded, so a listener that reloads the list finds the new row.
  app.emit("patches:changed");
  co_return to_json(*inserted);
}

asio::awaitable<Result<Json>> update_patch_command(app::App& app, nlohmann::json args) {
  auto id = app::arg<std::int64_t>(args, "update_patch", "id");
  if (!id) co_return std::move(id).error();
  auto payload = app::arg<UpdatePatchInput>(args, "update_patch", "payload");
  if (!payload) co_return std::move(payload).error();
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  auto job = [&pool, &payload, id = *id]() -> Result<PatchRow> {
    // Overwrites all three columns: a `notesUrl` left out of the payload arrives as an empty
    // optional and replaces the stored value, so callers must send back what they want to keep.
    BRENK_TRY(update_patch_fields(*pool, id, trim_unicode(payload->name), payload->notes_url, payload->description));
    // An UPDATE that matches no row is no error in SQLite. It is this read that turns an unknown
    // id into a "row not found" failure.
    return get_patch_by_id(*pool, id);
  };
  auto updated = co_await app.runtime().run_blocking(job);
  if (!updated) co_return std::move(updated).error();
  app.emit("patches:changed");
  co_return to_json(*updated);
}

asio::awaitable<Result<Json>> reset_patches_command(app::App& app, nlohmann::json) {
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  // The delete takes every row, those with a `wingman_id` included, and seeding starts only if it
  // succeeded.
  auto job = [&pool]() -> Status {
    BRENK_TRY(delete_all_patches(*pool));
    return seed_default_patches(*pool);
  };
  auto reset = co_await app.runtime().run_blocking(job);
  if (!reset) co_return std::move(reset).error();
  app.emit("patches:changed");
  // The answer is null, not the new rows; a caller has to fetch the list again.
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> get_patch_sync_status_command(app::App& app, nlohmann::json) {
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  auto job = [&pool] { return read_patch_sync_meta(*pool); };
  auto meta = co_await app.runtime().run_blocking(job);
  if (!meta) co_return std::move(meta).error();
  auto& state = app.state<PatchSyncRuntimeState>();
  // Looked at, not taken: taking the permit, even for an instant, would make
  // a synchronisation asked for in that instant fail as "already running".
  const bool in_progress = state.permit.available() == 0;
  auto end = cooldown_end(meta->last_synced_at, state.unix_now());
  // Absent values become explicit nulls, so the four keys are there in every answer. The permit is
  // looked at after the database read, so `inProgress` is the fresher part.
  Json status;
  status["lastSyncedAt"] = meta->last_synced_at ? Json(*meta->last_synced_at) : Json(nullptr);
  status["cooldownEndsAt"] = end ? Json(*end) : Json(nullptr);
  status["lastError"] = meta->last_error ? Json(*meta->last_error) : Json(nullptr);
  status["inProgress"] = in_progress;
  co_return status;
}

asio::awaitable<Result<Json>> sync_from_wingman_command(app::App& app, nlohmann::json) {
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  auto synced = co_await sync_patches_from_wingman(*pool, app, app.state<PatchSyncRuntimeState>());
  if (synced) co_return to_json(*synced);
  // Moved into the frame because the job below borrows the message while it runs.
  Error failure = std::move(synced).error();
  // A refusal for cooldown is recognised by its wording and returned without being stored, so
  // `last_error` keeps the last real failure. Rewording that message without "cooldown" in lower
  // case would have it recorded.
  if (failure.message.find("cooldown") != std::string::npos) co_return failure;
  auto job = [&pool, &failure] { return set_patch_sync_error(*pool, failure.message); };
  auto stored = co_await app.runtime().run_blocking(job);
  // If the failure can't be stored, the caller gets the storage error in place of the
  // synchronisation error.
  if (!stored) co_return std::move(stored).error();
  app.emit("patches:sync_status_changed");
  co_return failure;
}

}  // namespace

// The handlers that take arguments repeat their command name in `app::arg` or `app::opt_arg`, so a
// rename has to be made in both places.
std::vector<app::CommandSpec> patches_commands() {
  return {
      app::task_command("get_patches", get_patches_command),
      app::task_command("add_patch", add_patch_command),
      app::task_command("update_patch", update_patch_command),
      app::task_command("reset_patches", reset_patches_command),
      app::task_command("get_patch_sync_status", get_patch_sync_status_command),
      app::task_command("sync_from_wingman", sync_from_wingman_command),
  };
}

}  // namespace brenk::patches
