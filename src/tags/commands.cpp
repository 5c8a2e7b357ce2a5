// src/tags/commands.cpp
// Command glue of the tags, the active tags and the tags on logs.
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app/struct_args.h"
#include "app_db/app_db.h"
#include "tags/tags.h"

namespace brenk::tags {
namespace {

using app::Json;
using sqlite::Connection;

// Turns the JSON arguments of each tag command into typed values, makes one database call through
// with_connection and answers with JSON. A handler stops at the first failure, so arguments that
// cannot be read never reach the database, and events or row announcements go out only after the
// call has succeeded. The handlers are coroutines whose database lambdas borrow the decoded
// arguments from the coroutine frame, which stays alive while the call is awaited. tags_commands
// ties each handler to its command name, and the argument readers are given that same name.
template <class T>
Json json_list(const std::vector<T>& items, Json (*write)(const T&)) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(write(item));
  return out;
}

asio::awaitable<Result<Json>> tags_get_all(app::App& app, nlohmann::json) {
  auto tags = co_await app_db::with_connection(app, [](Connection& db) { return select_all_tags(db); });
  if (!tags) co_return std::move(tags).error();
  co_return json_list(*tags, &tag_record_to_json);
}

asio::awaitable<Result<Json>> tags_get_for_evtc(app::App& app, nlohmann::json args) {
  auto path = app::arg<std::string>(args, "tags_get_for_evtc", "path");
  if (!path) co_return std::move(path).error();
  // The lambda captures a reference to the string inside the Result, not to the Result itself.
  // `path` must therefore stay in place, neither moved from nor reassigned, until the co_await is
  // over.
  auto tags = co_await app_db::with_connection(
      app, [&path = *path](Connection& db) { return select_tags_for_log(db, path); });
  if (!tags) co_return std::move(tags).error();
  // A log without tags answers with an empty array.
  co_return json_list(*tags, &tag_record_to_json);
}

asio::awaitable<Result<Json>> tags_create(app::App& app, nlohmann::json args) {
  auto input = app::struct_arg<CreateTagInput>(args, "tags_create", "input", decode_create_tag_input);
  if (!input) co_return std::move(input).error();
  auto stored = co_await app_db::with_connection(app, [&input = *input](Connection& db) { return insert_tag(db, input); });
  if (!stored) co_return std::move(stored).error();
  // The request echoed, with the switch rule applied: nothing is read back.
  const TagSwitches switches = create_switches(*input);
  // Both switches are dereferenced without a check, so this relies on create_switches() setting
  // both for every input. insert_tag() calls the same function on the same input, which keeps the
  // answer in step with what was stored.
  co_return tag_record_to_json({input->tag_id, input->name, input->color, input->icon, *switches.no_auto_upload,
                                *switches.no_auto_process, {}, {}});
}

asio::awaitable<Result<Json>> tags_update(app::App& app, nlohmann::json args) {
  auto input = app::struct_arg<UpdateTagInput>(args, "tags_update", "input", decode_update_tag_input);
  if (!input) co_return std::move(input).error();
  auto found = co_await app_db::with_connection(app, [&input = *input](Connection& db) { return update_tag(db, input); });
  if (!found) co_return std::move(found).error();
  // The answer is true or false for whether the tag was there to change. An unknown id is thus a
  // normal answer, and the caller has to look at it.
  co_return Json(*found);
}

asio::awaitable<Result<Json>> tags_delete(app::App& app, nlohmann::json args) {
  auto tag_id = app::arg<std::string>(args, "tags_delete", "tagId");
  if (!tag_id) co_return std::move(tag_id).error();
  auto found = co_await app_db::with_connection(app, [&id = *tag_id](Connection& db) { return delete_tag(db, id); });
  if (!found) co_return std::move(found).error();
  // False when no such tag existed, as in tags_update.
  co_return Json(*found);
}

asio::awaitable<Result<Json>> tags_get_colors(app::App& app, nlohmann::json) {
  auto colors = co_await app_db::with_connection(app, [](Connection& db) { return select_colors(db); });
  if (!colors) co_return std::move(colors).error();
  co_return Json(*colors);
}

asio::awaitable<Result<Json>> tags_activate(app::App& app, nlohmann::json args) {
  auto tag_id = app::arg<std::string>(args, "tags_activate", "tagId");
  if (!tag_id) co_return std::move(tag_id).error();
  // Two layers: the Result tells whether the argument could be read, the optional inside it
  // whether it was given. Hence *ends_at for the test and **ends_at for the text.
  auto ends_at = app::opt_arg<std::string>(args, "tags_activate", "endsAt");
  if (!ends_at) co_return std::move(ends_at).error();
  // Stays empty when no end was given, which activate_tag() stores as an activation without an
  // end.
  std::optional<std::string> stored_end;
  if (*ends_at) {
    // Normalized before the database is touched, so a timestamp that is refused leaves an earlier
    // activation as it was and sends no event.
    auto normalized = normalize_ends_at(**ends_at);
    if (!normalized) co_return make_error("Invalid ends_at timestamp: {}", normalized.error().message);
    stored_end = std::move(*normalized);
  }
  auto done = co_await app_db::with_connection(
      app, [&id = *tag_id, &stored_end](Connection& db) { return activate_tag(db, id, stored_end); });
  if (!done) co_return std::move(done).error();
  // Sent after the write, so a listener that answers by asking for the active tags reads the new
  // state.
  app.emit("tags:active_changed");
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> tags_deactivate(app::App& app, nlohmann::json args) {
  auto tag_id = app::arg<std::string>(args, "tags_deactivate", "tagId");
  if (!tag_id) co_return std::move(tag_id).error();
  auto removed = co_await app_db::with_connection(app, [&id = *tag_id](Connection& db) { return deactivate_tag(db, id); });
  if (!removed) co_return std::move(removed).error();
  // Sent even when nothing was removed; the answer, not the event, tells whether there was an
  // activation.
  app.emit("tags:active_changed");
  co_return Json(*removed);
}

asio::awaitable<Result<Json>> tags_get_active(app::App& app, nlohmann::json) {
  auto active = co_await app_db::with_connection(app, [](Connection& db) { return select_active_tags(db); });
  if (!active) co_return std::move(active).error();
  // Activations past their end are already left out by the query, so nothing is filtered here.
  co_return json_list(*active, &active_tag_to_json);
}

// evtc_tags_add and evtc_tags_remove: one statement, then the log's row.
template <Status (*Change)(Connection&, std::string_view, std::string_view)>
asio::awaitable<Result<Json>> change_one_link(app::App& app, nlohmann::json args, std::string_view command,
                                              AnnounceRow announce_row) {
  // `command` is a view held across the suspensions of this coroutine, so callers must pass text
  // that outlives it, such as the literals in tags_commands().
  auto path = app::arg<std::string>(args, command, "path");
  if (!path) co_return std::move(path).error();
  auto tag_id = app::arg<std::string>(args, command, "tagId");
  if (!tag_id) co_return std::move(tag_id).error();
  auto done = co_await app_db::with_connection(
      app, [&path = *path, &id = *tag_id](Connection& db) { return Change(db, path, id); });
  if (!done) co_return std::move(done).error();
  // Awaited before the answer, so the command completes only once the announcement has. `Change`
  // returns no count, so the row is announced even if the link was already as requested.
  co_await announce_row(app, *path);
  co_return Json(nullptr);
}

// The bulk commands: one transaction, then one refresh of the whole list
// (also for empty lists, when nothing ran).
template <Status (*Change)(Connection&, const std::vector<std::string>&, const std::vector<std::string>&)>
asio::awaitable<Result<Json>> change_bulk(app::App& app, nlohmann::json args, std::string_view command) {
  auto paths = app::arg<std::vector<std::string>>(args, command, "paths");
  if (!paths) co_return std::move(paths).error();
  auto tag_ids = app::arg<std::vector<std::string>>(args, command, "tagIds");
  if (!tag_ids) co_return std::move(tag_ids).error();
  // Both lists go to `Change` in a single call, so the work on all paths shares one connection.
  auto done = co_await app_db::with_connection(
      app, [&paths = *paths, &ids = *tag_ids](Connection& db) { return Change(db, paths, ids); });
  if (!done) co_return std::move(done).error();
  // One event however many paths were given, in place of an announcement for each row. A failed
  // change has returned above and sends none.
  app.emit("local_logs:refresh_requested");
  co_return Json(nullptr);
}

// Takes one path with a whole list of tags. That fits neither template above: one passes a single
// tag id to its `Change`, the other a list of paths. Like the single-link commands it announces
// just the one row.
asio::awaitable<Result<Json>> evtc_tags_set(app::App& app, nlohmann::json args, AnnounceRow announce_row) {
  auto path = app::arg<std::string>(args, "evtc_tags_set", "path");
  if (!path) co_return std::move(path).error();
  auto tag_ids = app::arg<std::vector<std::string>>(args, "evtc_tags_set", "tagIds");
  if (!tag_ids) co_return std::move(tag_ids).error();
  auto done = co_await app_db::with_connection(
      app, [&path = *path, &ids = *tag_ids](Connection& db) { return set_log_tags(db, path, ids); });
  if (!done) co_return std::move(done).error();
  co_await announce_row(app, *path);
  co_return Json(nullptr);
}

}  // namespace

// `announce_row` comes from the caller and is used by the commands that change the tags of a
// single log. Their lambdas capture it by value, because they are kept in the returned list after
// this call has ended.
std::vector<app::CommandSpec> tags_commands(AnnounceRow announce_row) {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("tags_get_all", tags_get_all));
  commands.push_back(app::task_command("tags_get_for_evtc", tags_get_for_evtc));
  commands.push_back(app::task_command("tags_create", tags_create));
  commands.push_back(app::task_command("tags_update", tags_update));
  commands.push_back(app::task_command("tags_delete", tags_delete));
  commands.push_back(app::task_command("tags_get_colors", tags_get_colors));
  commands.push_back(app::task_command("tags_activate", tags_activate));
  commands.push_back(app::task_command("tags_deactivate", tags_deactivate));
  commands.push_back(app::task_command("tags_get_active", tags_get_active));
  commands.push_back(app::task_command("evtc_tags_add", [announce_row](app::App& app, nlohmann::json args) {
    // The arguments are moved and `announce_row` is copied into the coroutine's own parameters, so
    // once started it no longer depends on this lambda. `app` is passed by reference and must
    // outlive the command.
    return change_one_link<link_tag>(app, std::move(args), "evtc_tags_add", announce_row);
  }));
  commands.push_back(app::task_command("evtc_tags_remove", [announce_row](app::App& app, nlohmann::json args) {
    return change_one_link<unlink_tag>(app, std::move(args), "evtc_tags_remove", announce_row);
  }));
  // The bulk commands capture nothing: they ask for a refresh of the list and announce no single
  // row.
  commands.push_back(app::task_command("evtc_tags_add_bulk", [](app::App& app, nlohmann::json args) {
    return change_bulk<link_tags_bulk>(app, std::move(args), "evtc_tags_add_bulk");
  }));
  commands.push_back(app::task_command("evtc_tags_remove_bulk", [](app::App& app, nlohmann::json args) {
    return change_bulk<unlink_tags_bulk>(app, std::move(args), "evtc_tags_remove_bulk");
  }));
  commands.push_back(app::task_command("evtc_tags_set", [announce_row](app::App& app, nlohmann::json args) {
    return evtc_tags_set(app, std::move(args), announce_row);
  }));
  return commands;
}

}  // namespace brenk::tags
