// src/groups/commands.cpp
// Command glue of the groups, their members, exclusions and matches. Every
// command that changes a group recomputes its matches, reads it back and
// emits "groups:changed".
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app/struct_args.h"
#include "app_db/app_db.h"
#include "groups/detail/logs.h"
#include "groups/groups.h"
#include "support/unicode.h"

namespace brenk::groups {
namespace {

using app::Json;
using sqlite::Connection;

// Each handler decodes its arguments by name, runs its database work as one callback on a pooled
// connection, and answers with JSON or with the first error met. Most writing handlers go through
// changing(), which sends the event; delete_group and import_group_command send it themselves,
// because their success does not always mean that something changed. The callbacks hold references
// to values in the handler's coroutine frame, which stay valid because the handler awaits the
// callback before it ends. groups_commands ties the handlers to their command names.
void emit_groups_changed(app::App& app) { app.emit("groups:changed"); }

// The group read back after a change; `missing` is the text for a group
// that is gone by then.
Result<Json> read_back(Connection& db, int64_t group_id, std::string_view missing) {
  // Two layers are unpacked: the outer one fails on a database error, the inner one is empty when
  // there is no such group.
  auto group = fetch_group_detail(db, group_id);
  if (!group) return std::move(group).error();
  // The text is only parsed at run time, so the compiler does not check it. It gets the id as its
  // one argument, and a second {} would throw.
  if (!*group) return Error(fmt::format(fmt::runtime(missing), group_id));
  return serialize_group_detail(**group);
}

// Runs `change` on a pooled connection; on success emits "groups:changed".
template <class F>
asio::awaitable<Result<Json>> changing(app::App& app, F change) {
  // The callback covers the change and its read back, so an error in any of its steps means that
  // no event is sent.
  Result<Json> answer = co_await app_db::with_connection(app, std::move(change));
  if (answer) emit_groups_changed(app);
  co_return answer;
}

asio::awaitable<Result<Json>> get_groups(app::App& app, nlohmann::json) {
  co_return co_await app_db::with_connection(app, [](Connection& db) -> Result<Json> {
    auto rows = select_group_rows(db);
    if (!rows) return std::move(rows).error();
    // Made an array explicitly: a default Json is null, and no groups at all must still answer
    // with an empty list.
    Json out = Json::array();
    for (const auto& row : *rows) out.push_back(group_summary_to_json(row));
    return out;
  });
}

// An unknown id is an error here, not a null answer.
asio::awaitable<Result<Json>> get_group(app::App& app, nlohmann::json args) {
  auto id = app::arg<int64_t>(args, "get_group", "groupId");
  if (!id) co_return std::move(id).error();
  // The init-capture binds to the number inside the Result, so the callback uses a plain id
  // without unpacking it again.
  co_return co_await app_db::with_connection(app, [&id = *id](Connection& db) { return read_back(db, id, "Group {} was not found"); });
}

asio::awaitable<Result<Json>> get_group_guilds(app::App& app, nlohmann::json) {
  co_return co_await app_db::with_connection(app, [](Connection& db) -> Result<Json> {
    auto guilds = select_guild_options(db);
    if (!guilds) return std::move(guilds).error();
    // As in get_groups, no rows give an empty list rather than null.
    Json out = Json::array();
    for (const auto& guild : *guilds) out.push_back(guild_option_to_json(guild));
    return out;
  });
}

asio::awaitable<Result<Json>> create_group(app::App& app, nlohmann::json args) {
  // Arguments are decoded before a connection is asked for, so a malformed call never reaches the
  // database.
  auto input = app::struct_arg<GroupUpsertInput>(args, "create_group", "input", deserialize_group_upsert_input);
  if (!input) co_return std::move(input).error();
  co_return co_await changing(app, [&input = *input](Connection& db) -> Result<Json> {
    // From here on the validated form is used; the raw input must not reach the checks or the
    // insert.
    auto valid = validate_group_input(input);
    if (!valid) return std::move(valid).error();
    // Both checks come before the insert, so a refused name or guild leaves no row behind.
    BRENK_TRY(ensure_group_name_available(db, valid->name));
    BRENK_TRY(ensure_guild_exists(db, valid->guild_id));
    auto id = insert_group(db, *valid);
    if (!id) return std::move(id).error();
    // Needs the id of the new row, hence after the insert. The answer is read last so that it is
    // taken from the finished state.
    BRENK_TRY(recompute_group_matches(db, *id));
    return read_back(db, *id, "Group {} was not found after creation");
  });
}

asio::awaitable<Result<Json>> update_group(app::App& app, nlohmann::json args) {
  auto id = app::arg<int64_t>(args, "update_group", "groupId");
  if (!id) co_return std::move(id).error();
  auto input = app::struct_arg<GroupUpsertInput>(args, "update_group", "input", deserialize_group_upsert_input);
  if (!input) co_return std::move(input).error();
  co_return co_await changing(app, [&id = *id, &input = *input](Connection& db) -> Result<Json> {
    auto valid = validate_group_input(input);
    if (!valid) return std::move(valid).error();
    // Unlike in create_group the id goes along, since this group already holds a name of its own.
    BRENK_TRY(ensure_group_name_available(db, valid->name, id));
    BRENK_TRY(ensure_guild_exists(db, valid->guild_id));
    auto updated = update_group_row(db, id, *valid);
    if (!updated) return std::move(updated).error();
    // A false result means that no group has this id. Returning here keeps the recomputation from
    // running for it; the read back below has its own wording, so the two cases can be told apart.
    if (!*updated) return Error(fmt::format("Group {} was not found", id));
    BRENK_TRY(recompute_group_matches(db, id));
    return read_back(db, id, "Group {} was not found after update");
  });
}

// Does not use changing(): there is no group left to recompute or read back, and deleting an
// unknown id is not an error but answers false.
asio::awaitable<Result<Json>> delete_group(app::App& app, nlohmann::json args) {
  auto id = app::arg<int64_t>(args, "delete_group", "groupId");
  if (!id) co_return std::move(id).error();
  auto deleted = co_await app_db::with_connection(app, [&id = *id](Connection& db) { return delete_group_rows(db, id); });
  if (!deleted) co_return std::move(deleted).error();
  // Without a deleted group nothing changed, so listeners are not told.
  if (*deleted) emit_groups_changed(app);
  co_return Json(*deleted);
}

// add_group_member and remove_group_member.
template <Status (*Change)(Connection&, int64_t, std::string_view)>
asio::awaitable<Result<Json>> change_member(app::App& app, nlohmann::json args, std::string_view command) {
  // `command` is only a view kept in the coroutine frame, so callers must pass text that outlives
  // the call, such as a literal.
  auto id = app::arg<int64_t>(args, command, "groupId");
  if (!id) co_return std::move(id).error();
  auto name = app::arg<std::string>(args, command, "accountName");
  if (!name) co_return std::move(name).error();
  co_return co_await changing(app, [&id = *id, &name = *name](Connection& db) -> Result<Json> {
    // Checked before the name, so a group that is no roster group is reported first even if the
    // name is blank as well.
    BRENK_TRY(ensure_roster_group(db, id));
    // A view into `name`, which lives in the handler's frame. A name of nothing but blanks becomes
    // empty and is refused on the next line.
    const std::string_view trimmed = trim_unicode(name);
    if (trimmed.empty()) return Error("Account name is required");
    // The only step in which the two commands differ; the function is a template argument, so each
    // command gets its own instance.
    BRENK_TRY(Change(db, id, trimmed));
    BRENK_TRY(recompute_group_matches(db, id));
    return read_back(db, id, "Group {} was not found");
  });
}

// Replaces the whole member list instead of adding to it. An empty list is passed on as it is,
// where the single-member commands insist on a name.
asio::awaitable<Result<Json>> bulk_set_members(app::App& app, nlohmann::json args) {
  auto id = app::arg<int64_t>(args, "bulk_set_members", "groupId");
  if (!id) co_return std::move(id).error();
  auto names = app::arg<std::vector<std::string>>(args, "bulk_set_members", "accountNames");
  if (!names) co_return std::move(names).error();
  co_return co_await changing(app, [&id = *id, &names = *names](Connection& db) -> Result<Json> {
    BRENK_TRY(ensure_roster_group(db, id));
    // The names are normalized before they are stored; the list from the caller is not written
    // directly.
    BRENK_TRY(replace_group_members(db, id, normalize_member_names(names)));
    BRENK_TRY(recompute_group_matches(db, id));
    return read_back(db, id, "Group {} was not found");
  });
}

// Answers with the bare ids and does not itself check that the group exists.
asio::awaitable<Result<Json>> get_group_exclusions(app::App& app, nlohmann::json args) {
  auto id = app::arg<int64_t>(args, "get_group_exclusions", "groupId");
  if (!id) co_return std::move(id).error();
  auto ids = co_await app_db::with_connection(app, [&id = *id](Connection& db) { return select_group_exclusions(db, id); });
  if (!ids) co_return std::move(ids).error();
  co_return Json(*ids);
}

// Takes the full new list, not a difference. There is no roster check as in the member commands,
// so the type of the group plays no part here.
asio::awaitable<Result<Json>> set_group_exclusions(app::App& app, nlohmann::json args) {
  auto id = app::arg<int64_t>(args, "set_group_exclusions", "groupId");
  if (!id) co_return std::move(id).error();
  auto boss_ids = app::arg<std::vector<int64_t>>(args, "set_group_exclusions", "bossIds");
  if (!boss_ids) co_return std::move(boss_ids).error();
  co_return co_await changing(app, [&id = *id, &boss_ids = *boss_ids](Connection& db) -> Result<Json> {
    BRENK_TRY(replace_group_exclusions(db, id, normalize_boss_ids(boss_ids)));
    // Runs after the replacement so that the matches are worked out from the new exclusions.
    BRENK_TRY(recompute_group_matches(db, id));
    return read_back(db, id, "Group {} was not found");
  });
}

// The suffix keeps the handler apart from get_group_matches, the function it calls; the command
// itself is registered without it.
asio::awaitable<Result<Json>> get_group_matches_command(app::App& app, nlohmann::json args) {
  auto paths = app::arg<std::vector<std::string>>(args, "get_group_matches", "paths");
  if (!paths) co_return std::move(paths).error();
  // No paths, no matches: answered without taking a connection.
  if (paths->empty()) co_return Json::array();
  auto matches = co_await app_db::with_connection(
      app, [&paths = *paths](Connection& db) { return get_group_matches(db, paths); });
  if (!matches) co_return std::move(matches).error();
  co_return path_group_matches_to_json(*matches);
}

// Answers with the export text as a JSON string and sends no event.
asio::awaitable<Result<Json>> export_group_command(app::App& app, nlohmann::json args) {
  auto id = app::arg<int64_t>(args, "export_group", "groupId");
  if (!id) co_return std::move(id).error();
  auto text = co_await app_db::with_connection(app, [&id = *id](Connection& db) { return export_group(db, id); });
  if (!text) co_return std::move(text).error();
  co_return Json(*text);
}

// Shows what a pasted text holds without importing it, hence no event. It still needs a
// connection, because the decoding is given the database.
asio::awaitable<Result<Json>> preview_group_import(app::App& app, nlohmann::json args) {
  auto encoded = app::arg<std::string>(args, "preview_group_import", "encoded");
  if (!encoded) co_return std::move(encoded).error();
  auto preview = co_await app_db::with_connection(
      app, [&text = *encoded](Connection& db) { return decode_group_import(db, text); });
  if (!preview) co_return std::move(preview).error();
  co_return group_import_preview_to_json(*preview);
}

// Does not use changing(): an import can end without an error and still not have imported
// anything, and the caller then gets that status as a normal answer.
asio::awaitable<Result<Json>> import_group_command(app::App& app, nlohmann::json args) {
  auto input = app::struct_arg<ImportGroupInput>(args, "import_group", "input", decode_import_group_input);
  if (!input) co_return std::move(input).error();
  auto result = co_await app_db::with_connection(
      app, [&input = *input](Connection& db) { return import_group(db, input); });
  if (!result) co_return std::move(result).error();
  // Any other status is returned without telling listeners of a change.
  if (result->status == "imported") emit_groups_changed(app);
  co_return group_import_result_to_json(*result);
}

}  // namespace

// The names here are repeated inside the handlers, where they go to the argument decoding, so
// renaming a command means changing both places.
std::vector<app::CommandSpec> groups_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("get_groups", get_groups));
  commands.push_back(app::task_command("get_group", get_group));
  commands.push_back(app::task_command("get_group_guilds", get_group_guilds));
  commands.push_back(app::task_command("create_group", create_group));
  commands.push_back(app::task_command("update_group", update_group));
  commands.push_back(app::task_command("delete_group", delete_group));
  // change_member takes the command name as a third parameter, so a small lambda adapts it to the
  // two-parameter form of the other handlers. The lambda only returns the awaitable; the arguments
  // are moved into the coroutine, so nothing refers back to the lambda.
  commands.push_back(app::task_command("add_group_member", [](app::App& app, nlohmann::json args) {
    return change_member<insert_group_member>(app, std::move(args), "add_group_member");
  }));
  commands.push_back(app::task_command("remove_group_member", [](app::App& app, nlohmann::json args) {
    return change_member<delete_group_member>(app, std::move(args), "remove_group_member");
  }));
  commands.push_back(app::task_command("bulk_set_members", bulk_set_members));
  commands.push_back(app::task_command("get_group_exclusions", get_group_exclusions));
  commands.push_back(app::task_command("set_group_exclusions", set_group_exclusions));
  commands.push_back(app::task_command("get_group_matches", get_group_matches_command));
  commands.push_back(app::task_command("export_group", export_group_command));
  commands.push_back(app::task_command("preview_group_import", preview_group_import));
  commands.push_back(app::task_command("import_group", import_group_command));
  // Comes as a finished spec, so it is not wrapped in task_command.
  commands.push_back(group_logs_command());
  return commands;
}

}  // namespace brenk::groups
