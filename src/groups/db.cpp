// src/groups/db.cpp
// The statements on `groups`, `group_members` and `group_boss_exclusions`,
// and the reads of `guilds` that a group needs.
#include "groups/detail/scope.h"
#include "groups/groups.h"
#include "support/sqlite.h"

namespace brenk::groups {
namespace {

// The summary query: begins and ends with a line break; callers append
// their suffix after one blank.
constexpr std::string_view kSummary = R"(
SELECT gr.group_id, gr.name, gr.description, gr.color, gr.min_players, gr.guild_id,
       g.name AS guild_name, g.tag AS guild_tag,
       CASE WHEN gr.guild_id IS NULL THEN 'roster' ELSE 'guild' END AS group_type,
       CASE WHEN gr.guild_id IS NULL
            THEN (SELECT COUNT(*) FROM group_members gm WHERE gm.group_id = gr.group_id)
            ELSE 0 END AS member_count,
       (SELECT COUNT(*) FROM group_boss_exclusions gbe WHERE gbe.group_id = gr.group_id) AS exclusion_count,
       gr.created_at, gr.updated_at
FROM groups gr
LEFT JOIN guilds g ON g.guild_id = gr.guild_id
)";

// Rowid order gives the names back in the order they were inserted, so the order of the list
// passed to replace_group_members survives a read.
constexpr std::string_view kMembers = "SELECT account_name FROM group_members WHERE group_id = ? ORDER BY rowid ASC";
constexpr std::string_view kExclusions =
    "SELECT boss_id FROM group_boss_exclusions WHERE group_id = ? ORDER BY rowid ASC";
// A guild with neither name nor tag is still offered once its status is 'fetched'. Without a name
// it sorts by its guild_id. NOCASE folds ASCII letters only, so "abc" and "ABD" sort side by side
// but accented capitals do not fold.
constexpr std::string_view kGuildOptions =
    "SELECT guild_id, name, tag, emblem_json\n"
    "FROM guilds\n"
    "WHERE name IS NOT NULL OR tag IS NOT NULL OR status = 'fetched'\n"
    "ORDER BY COALESCE(name, guild_id) COLLATE NOCASE ASC";
constexpr std::string_view kNameOwner = "SELECT group_id FROM groups WHERE name = ?";
constexpr std::string_view kGuildCount = "SELECT COUNT(*) FROM guilds WHERE guild_id = ?";
constexpr std::string_view kInsertGroup =
    "INSERT INTO groups (name, description, color, min_players, guild_id) VALUES (?, ?, ?, ?, ?)";
constexpr std::string_view kInsertMember = "INSERT INTO group_members (group_id, account_name) VALUES (?, ?)";
constexpr std::string_view kInsertExclusion = "INSERT INTO group_boss_exclusions (group_id, boss_id) VALUES (?, ?)";
// Values are bound by position: the five group fields first, in the order of kInsertGroup, and the
// group id last. update_group_row must pass them in this order.
constexpr std::string_view kUpdateGroup =
    "UPDATE groups SET name = ?, description = ?, color = ?, min_players = ?, guild_id = ?, "
    "updated_at = CURRENT_TIMESTAMP WHERE group_id = ?";
constexpr std::string_view kDeleteMembers = "DELETE FROM group_members WHERE group_id = ?";
constexpr std::string_view kDeleteMember = "DELETE FROM group_members WHERE group_id = ? AND account_name = ?";
constexpr std::string_view kDeleteExclusions = "DELETE FROM group_boss_exclusions WHERE group_id = ?";
// Changes nothing but the time stamp, for edits that write to a child table and leave the group's
// own row alone.
constexpr std::string_view kTouch = "UPDATE groups SET updated_at = CURRENT_TIMESTAMP WHERE group_id = ?";
constexpr std::string_view kDeleteGroup = "DELETE FROM groups WHERE group_id = ?";
constexpr std::string_view kDeleteMatches = "DELETE FROM evtc_group_matches WHERE group_id = ?";

// Runs a statement whose single parameter is a group id and gathers its first column as T. No rows
// gives an empty list, so an unknown group looks the same as a group without entries. The first
// failed step or conversion discards what was gathered.
template <class T>
Result<std::vector<T>> first_column(sqlite::Connection& db, std::string_view sql, int64_t id) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, id);
  std::vector<T> values;
  while (true) {
    // A step has three outcomes: an error, false once the rows are used up, or true with a row
    // ready to read. The other read loops here rely on the same order of tests.
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return values;
    auto value = stmt->get<T>(0);
    if (!value) return std::move(value).error();
    values.push_back(std::move(*value));
  }
}

// kSummary has no WHERE or ORDER BY at its outer level, so the suffix may be either one. The
// column names stay the same for read_group_row whatever the suffix.
std::string summary_with(std::string_view suffix) { return std::string(kSummary) + " " + std::string(suffix); }

}  // namespace

// Columns are found by name, so kSummary may reorder them but must keep the aliases. The statement
// must stand on a row of that query.
Result<GroupSummary> read_group_row(const sqlite::Stmt& row) {
  GroupSummary g;
  Error failure;
  // Keeps the first error and ignores later results, so that one test at the end covers all the
  // columns. An empty message stands for "no failure yet". Nullable columns are read as optionals;
  // a plain type is used where the query is expected to give a value.
  auto take = [&failure](auto result, auto& into) {
    if (!failure.message.empty()) return;
    if (!result) failure = std::move(result).error();
    else into = std::move(*result);
  };
  take(row.get<int64_t>("group_id"), g.group_id);
  take(row.get<std::string>("name"), g.name);
  take(row.get<std::optional<std::string>>("description"), g.description);
  take(row.get<std::optional<std::string>>("color"), g.color);
  take(row.get<int64_t>("min_players"), g.min_players);
  take(row.get<std::optional<std::string>>("guild_id"), g.guild_id);
  take(row.get<std::optional<std::string>>("guild_name"), g.guild_name);
  take(row.get<std::optional<std::string>>("guild_tag"), g.guild_tag);
  take(row.get<std::string>("group_type"), g.group_type);
  take(row.get<int64_t>("member_count"), g.member_count);
  take(row.get<int64_t>("exclusion_count"), g.exclusion_count);
  take(row.get<std::string>("created_at"), g.created_at);
  take(row.get<std::string>("updated_at"), g.updated_at);
  if (!failure.message.empty()) return failure;
  return g;
}

// Takes a prepared statement with its values already bound and steps it to the end. One unreadable
// row fails the whole list instead of being left out.
Result<std::vector<GroupSummary>> collect_group_rows(sqlite::Stmt& stmt) {
  std::vector<GroupSummary> rows;
  while (true) {
    auto row = stmt.step();
    if (!row) return std::move(row).error();
    if (!*row) return rows;
    auto group = read_group_row(stmt);
    if (!group) return std::move(group).error();
    rows.push_back(std::move(*group));
  }
}

// The columns are checked one at a time and the first error is returned. The values then fill
// GuildOption by position, so the order in the braces must follow its fields.
Result<GuildOption> read_guild_option_row(const sqlite::Stmt& row) {
  auto id = row.get<std::string>("guild_id");
  if (!id) return std::move(id).error();
  auto name = row.get<std::optional<std::string>>("name");
  if (!name) return std::move(name).error();
  auto tag = row.get<std::optional<std::string>>("tag");
  if (!tag) return std::move(tag).error();
  auto emblem = row.get<std::optional<std::string>>("emblem_json");
  if (!emblem) return std::move(emblem).error();
  return GuildOption{std::move(*id), std::move(*name), std::move(*tag), std::move(*emblem)};
}

// An unknown id is a success holding an empty optional, kept apart from a database error;
// ensure_roster_group depends on that difference. Members and exclusions are read only after the
// group's row has been found.
Result<std::optional<GroupDetail>> fetch_group_detail(sqlite::Connection& db, int64_t group_id) {
  // Built on the first call and reused afterwards, since the text does not depend on the id, which
  // is bound.
  static const std::string sql = summary_with("WHERE gr.group_id = ?");
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, group_id);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<GroupDetail>();
  auto summary = read_group_row(*stmt);
  if (!summary) return std::move(summary).error();
  auto members = first_column<std::string>(db, kMembers, group_id);
  if (!members) return std::move(members).error();
  auto exclusions = first_column<int64_t>(db, kExclusions, group_id);
  if (!exclusions) return std::move(exclusions).error();
  return std::optional<GroupDetail>(GroupDetail{std::move(*summary), std::move(*members), std::move(*exclusions)});
}

Result<std::vector<GroupSummary>> select_group_rows(sqlite::Connection& db) {
  static const std::string sql = summary_with("ORDER BY gr.name COLLATE NOCASE ASC");
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  return collect_group_rows(*stmt);
}

Result<std::vector<GuildOption>> select_guild_options(sqlite::Connection& db) {
  auto stmt = db.prepare(kGuildOptions);
  if (!stmt) return std::move(stmt).error();
  std::vector<GuildOption> guilds;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return guilds;
    auto guild = read_guild_option_row(*stmt);
    if (!guild) return std::move(guild).error();
    guilds.push_back(std::move(*guild));
  }
}

// `except` is the id of a group that may already hold the name, so that a group can be saved under
// its own name. With except 7, an owner 7 passes and an owner 3 fails; without `except`, any owner
// fails.
Status ensure_group_name_available(sqlite::Connection& db, std::string_view name, std::optional<int64_t> except) {
  auto stmt = db.prepare(kNameOwner);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, name);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  // The test for a row comes first, because there is no column to read when nobody owns the name.
  if (!*row || (except && stmt->column_int64(0) == *except)) return {};
  return fail("A group named '{}' already exists", name);
}

// A missing guild id passes, since that is what makes a group a roster group.
Status ensure_guild_exists(sqlite::Connection& db, const std::optional<std::string>& guild_id) {
  if (!guild_id) return {};
  auto stmt = db.prepare(kGuildCount);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, *guild_id);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  // COUNT(*) gives one row even when nothing matches, so the count decides and not the presence of
  // a row.
  if (*row && stmt->column_int64(0) > 0) return {};
  return fail("Guild '{}' was not found", *guild_id);
}

// The group, its members and its exclusions are written under one scope, and a failed statement
// returns before the commit. Neither the name nor the guild is checked here; that is the work of
// the two ensure functions above.
Result<int64_t> insert_group(sqlite::Connection& db, const GroupUpsertInput& input) {
  detail::WriteScope scope(db);
  BRENK_TRY(scope.begin());
  BRENK_TRY(db.execute(kInsertGroup, input.name, input.description, input.color, input.min_players, input.guild_id));
  // Must be read before the inserts below, as each inserted member or exclusion row would replace
  // the connection's last rowid.
  const int64_t id = db.last_insert_rowid();
  // Members in the input are ignored for a guild group, whose summary also reports a member count
  // of 0.
  if (!input.guild_id) {
    for (const auto& member : input.members) BRENK_TRY(db.execute(kInsertMember, id, member));
  }
  for (int64_t boss : input.exclusions) BRENK_TRY(db.execute(kInsertExclusion, id, boss));
  BRENK_TRY(scope.commit());
  return id;
}

// Writes the group's own fields; `members` and `exclusions` of the input are not used, as they
// have their own replace functions. Returns false when no group has this id.
Result<bool> update_group_row(sqlite::Connection& db, int64_t group_id, const GroupUpsertInput& input) {
  detail::WriteScope scope(db);
  BRENK_TRY(scope.begin());
  auto updated = db.execute(kUpdateGroup, input.name, input.description, input.color, input.min_players,
                            input.guild_id, group_id);
  if (!updated) return std::move(updated).error();
  // A group that is now tied to a guild loses its manual members. Removing the guild later does
  // not bring them back: the roster then starts empty.
  if (input.guild_id) BRENK_TRY(db.execute(kDeleteMembers, group_id));
  BRENK_TRY(scope.commit());
  return *updated > 0;
}

// Both deletes in one transaction: a group that is gone must not leave its
// label in the stored matches that the log list filters and searches.
Result<bool> delete_group_rows(sqlite::Connection& db, int64_t group_id) {
  detail::WriteScope scope(db);
  BRENK_TRY(scope.begin());
  auto deleted = db.execute(kDeleteGroup, group_id);
  if (!deleted) return std::move(deleted).error();
  // Nothing was deleted, so there is nothing to commit and no stored matches are touched.
  if (*deleted == 0) return false;
  BRENK_TRY(db.execute(kDeleteMatches, group_id));
  BRENK_TRY(scope.commit());
  return true;
}

// The member writes below do not check the kind of group themselves, so this has to run before
// them. It tells an unknown group from a guild group by its message.
Status ensure_roster_group(sqlite::Connection& db, int64_t group_id) {
  auto group = fetch_group_detail(db, group_id);
  if (!group) return std::move(group).error();
  if (!*group) return fail("Group {} was not found", group_id);
  if ((*group)->summary.guild_id) return fail("Guild-backed groups do not use manual members");
  return {};
}

// The old rows go first, so names that stay on the list are inserted anew and take their place in
// the new order. An empty list leaves the group without members.
Status replace_group_members(sqlite::Connection& db, int64_t group_id, const std::vector<std::string>& names) {
  detail::WriteScope scope(db);
  BRENK_TRY(scope.begin());
  BRENK_TRY(db.execute(kDeleteMembers, group_id));
  for (const auto& name : names) BRENK_TRY(db.execute(kInsertMember, group_id, name));
  BRENK_TRY(db.execute(kTouch, group_id));
  return scope.commit();
}

// One statement, so no scope is opened here. Unlike replace_group_members, it does not run kTouch.
Status insert_group_member(sqlite::Connection& db, int64_t group_id, std::string_view name) {
  BRENK_TRY(db.execute(kInsertMember, group_id, name));
  return {};
}

// Removing a name that is not a member also succeeds, because a DELETE that matches no row is not
// an error and the count is dropped.
Status delete_group_member(sqlite::Connection& db, int64_t group_id, std::string_view name) {
  BRENK_TRY(db.execute(kDeleteMember, group_id, name));
  return {};
}

// Works as replace_group_members does, but applies to roster and guild groups alike. The new time
// stamp is committed together with the new list.
Status replace_group_exclusions(sqlite::Connection& db, int64_t group_id, const std::vector<int64_t>& boss_ids) {
  detail::WriteScope scope(db);
  BRENK_TRY(scope.begin());
  BRENK_TRY(db.execute(kDeleteExclusions, group_id));
  for (int64_t boss : boss_ids) BRENK_TRY(db.execute(kInsertExclusion, group_id, boss));
  BRENK_TRY(db.execute(kTouch, group_id));
  return scope.commit();
}

// Gives the boss ids in insertion order, and an empty list for a group that does not exist.
Result<std::vector<int64_t>> select_group_exclusions(sqlite::Connection& db, int64_t group_id) {
  return first_column<int64_t>(db, kExclusions, group_id);
}

}  // namespace brenk::groups
