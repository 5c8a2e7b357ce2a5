// tests/e2e/groups_e2e_test.cpp
//
// The groups page in the real window over the real core and a generated
// library: a team created, edited, given exclusions, exported, imported as
// a new group and deleted; keyboard use and accessible names.
#include <gtest/gtest.h>

#include <string>

#include "library_gen/library_gen.h"
#include "page_session.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives the groups page through the window and checks the outcome against the core's stored
// records, not just against what the page shows. SetUp writes a generated library before a test
// opens the page, open_groups waits for its cards, and group_named asks the core directly. The
// long test is one chain: the group it creates is the one it edits, exports and imports again, so
// its steps cannot be reordered. The two shorter tests cover the address that opens a guild draft,
// and accessible names with keyboard focus.
constexpr const char* kEditor = "document.querySelector('section[aria-label=\"Group editor\"]')";
// A JavaScript expression, not a CSS selector, passed to click_button as the scope. It matters
// where page and dialog carry the same button text, as with Import.
constexpr const char* kDialog = "document.querySelector('[role=dialog]')";

class GroupsE2eTest : public PageSessionTest {
 protected:
  void SetUp() override {
    PageSessionTest::SetUp();
    tools::LibraryOptions options;
    options.logs = 40;
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a missing
    // library.
    auto made = tools::generate_library_file(app_data_dir(), options);
    ASSERT_TRUE(made) << made.error().message;
  }

  void open_groups() {
    open_page(json::object(), "/groups");
    // The recorder keeps its list in the page's window, so it is installed only after the page is
    // open and before the first action that raises a toast.
    record_toasts();
    ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('[data-testid=group-card]').length > 0;", 30s));
  }

  // The stored group named `name`, or null.
  json group_named(const std::string& name) {
    const json groups = invoke("get_groups");
    // The list is used only to find the id; the full record comes from a second call. With two
    // groups of one name the first listed wins.
    for (const auto& g : groups["ok"]) {
      if (g["name"] == name) return invoke("get_group", {{"groupId", g["groupId"]}})["ok"];
    }
    return nullptr;
  }

  // text_of hands back text, so the script turns the count into a string and stoul turns it back.
  std::size_t card_count() { return static_cast<std::size_t>(std::stoul(text_of("return String(document.querySelectorAll('[data-testid=group-card]').length);"))); }
};

TEST_F(GroupsE2eTest, AGroupIsCreatedEditedExportedImportedAsNewAndDeleted) {
  open_groups();
  // The starting count is taken from the core, so the test does not depend on how many groups the
  // generator makes.
  const std::size_t generated = invoke("get_groups")["ok"].size();
  ASSERT_EQ(card_count(), generated);

  // A new team, its member added from the keyboard.
  ASSERT_TRUE(click_button("New"));
  ASSERT_TRUE(wait_text("New Group"));
  ASSERT_TRUE(fill("#group-name", "Static Squad"));
  ASSERT_TRUE(web_->click("input[aria-label='Member account name']"));
  ASSERT_TRUE(web_->press_keys({"A", "n", "n", ".", "1", "2", "3", "4", kEnter}));
  ASSERT_TRUE(wait_text("1 members"));
  ASSERT_TRUE(click_button("Save", kEditor));
  ASSERT_TRUE(wait_toast("Group created"));
  json created = group_named("Static Squad");
  ASSERT_FALSE(created.is_null());
  EXPECT_EQ(created["members"], json::array({"Ann.1234"}));
  EXPECT_EQ(created["groupType"], "roster");
  save_screenshot("groups");
  // The theme is switched by attribute and not by a reload, which keeps the new group open in the
  // editor for the edits below. The dark theme is put back after the picture.
  ASSERT_TRUE(web_->execute("document.documentElement.setAttribute('data-theme', 'brenk-light'); return true;"));
  save_screenshot("groups-light");
  ASSERT_TRUE(web_->execute("document.documentElement.setAttribute('data-theme', 'brenk-dark'); return true;"));

  // Edited: a higher minimum and exclusions chosen in the boss dialog.
  ASSERT_TRUE(fill("#group-min-players", "3"));
  ASSERT_TRUE(wait_text("Requires at least 3 of 10 players."));
  ASSERT_TRUE(click_button("Manage Exclusions"));
  ASSERT_TRUE(wait_text("Choose encounters where matching logs should not be uploaded."));
  // The button is matched by the start of its text, so anything following "Raids" in the label
  // does no harm. Without a match the script throws and the assertion fails.
  ASSERT_TRUE(web_->execute(R"JS(
    const dialog = document.querySelector('[role=dialog]');
    [...dialog.querySelectorAll('button')].find((b) => b.textContent.startsWith('Raids')).click();
    return true;
  )JS"));
  ASSERT_TRUE(web_->wait_until("return [...document.querySelectorAll('[role=dialog] *')].some((e) => e.textContent === 'Heart of Thorns');", 10s));
  // Only an element without children is taken: a parent whose whole text is the same would match
  // too. The click bubbles from there to whatever handles it.
  ASSERT_TRUE(web_->execute(R"JS(
    [...document.querySelectorAll('[role=dialog] *')].find((e) => e.children.length === 0 && e.textContent === 'Heart of Thorns').click();
    return true;
  )JS"));
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[role=dialog] input[aria-label=\"Vale Guardian\"]');", 10s));
  ASSERT_TRUE(web_->click("[role=dialog] input[aria-label='Vale Guardian']"));
  ASSERT_TRUE(web_->click("[role=dialog] input[aria-label='Gorseval']"));
  ASSERT_TRUE(click_button("Apply Exclusions (0)", kDialog));
  ASSERT_TRUE(web_->wait_until("const c = document.querySelector('[data-testid=exclusion-chips]');"
                               "return !!c && c.textContent.includes('Vale Guardian') && c.textContent.includes('Gorseval');", 10s));
  // Applied in the dialog only: the core has none until Save.
  EXPECT_EQ(group_named("Static Squad")["exclusions"], json::array());
  ASSERT_TRUE(click_button("Save", kEditor));
  ASSERT_TRUE(wait_toast("Group updated"));
  json edited = group_named("Static Squad");
  EXPECT_EQ(edited["minPlayers"], 3);
  // JSON arrays compare in order, so both ids must be stored, in this order and with nothing else
  // beside them.
  EXPECT_EQ(edited["exclusions"], json::array({131329, 131330}));
  EXPECT_EQ(edited["members"], json::array({"Ann.1234"}));

  // Exported by a real click (the clipboard takes text only from a user's gesture).
  ASSERT_TRUE(web_->execute("[...document.querySelectorAll('section[aria-label=\"Group editor\"] button')]"
                            ".find((b) => b.textContent === 'Export').setAttribute('data-e2e', 'export'); return true;"));
  ASSERT_TRUE(web_->click("[data-e2e=export]"));
  ASSERT_TRUE(wait_toast("Export copied to clipboard")) << text_of("return window.__toasts.join(' | ');");
  // The payload for the import comes from the core's own export and not from the clipboard, so the
  // toast is all that is checked of the copy.
  const json exported = invoke("export_group", {{"groupId", edited["groupId"]}});
  ASSERT_TRUE(exported.contains("ok")) << exported.dump();

  // Imported again: the name is taken, so "Import as New" adds "Static Squad 2".
  ASSERT_TRUE(click_button("Import"));
  ASSERT_TRUE(wait_text("Paste an exported base64 payload to preview and import a group."));
  EXPECT_TRUE(web_->wait_until("return location.hash.includes('import=');", 10s));
  ASSERT_TRUE(fill("textarea[aria-label='Exported group payload']", exported["ok"].get<std::string>()));
  ASSERT_TRUE(click_button("Preview", kDialog));
  // The preview must repeat the edited group: the one member Ann.1234, two exclusions, and the
  // minimum of 3 out of 10.
  ASSERT_TRUE(wait_text("1 members, 2 exclusions, min 3/10"));
  ASSERT_TRUE(click_button("Import", kDialog));
  ASSERT_TRUE(wait_text("A group named Static Squad already exists."));
  save_screenshot("groups-import-conflict");
  ASSERT_TRUE(click_button("Import as New", kDialog));
  ASSERT_TRUE(wait_toast("Group imported"));
  EXPECT_TRUE(web_->wait_until("return !document.querySelector('[role=dialog]') && !location.hash.includes('import=');", 10s));
  json imported = group_named("Static Squad 2");
  ASSERT_FALSE(imported.is_null());
  EXPECT_EQ(imported["exclusions"], edited["exclusions"]);
  EXPECT_EQ(imported["members"], edited["members"]);
  // Two more cards than at the start: the created group and the imported one. With 5 generated
  // groups the page must show 7.
  ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('[data-testid=group-card]').length === " +
                                   std::to_string(generated + 2) + ";", 10s));

  // The imported group is in the editor: deleted without a question.
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('section[aria-label=\"Group editor\"] h2') &&"
                               "document.querySelector('section[aria-label=\"Group editor\"] h2').textContent === 'Static Squad 2';", 10s));
  ASSERT_TRUE(click_button("Delete", kEditor));
  ASSERT_TRUE(wait_toast("Group deleted"));
  EXPECT_TRUE(group_named("Static Squad 2").is_null());
  EXPECT_FALSE(group_named("Static Squad").is_null());
  ASSERT_TRUE(wait_text("New Group"));
}

TEST_F(GroupsE2eTest, CreateGuildInTheAddressOpensANewGuildDraftOnce) {
  open_page(json::object(), "/groups?create=guild");
  ASSERT_TRUE(wait_text("New Group", 30s));
  // The page must take the parameter out of the address once it has acted on it, so the same
  // address does not ask for a draft again.
  ASSERT_TRUE(web_->wait_until("return !location.hash.includes('create=');", 10s)) << web_->current_url().value_or("");
  EXPECT_EQ(text_of("return document.querySelector('[role=group][aria-labelledby=group-type-label] [aria-pressed=true]').textContent;"),
            "Guild");
  EXPECT_TRUE(wait_text("Select a guild"));
}

TEST_F(GroupsE2eTest, AxeFindsNoUnnamedControlAndTheKeyboardReachesTheEditor) {
  open_groups();
  auto result = axe_naming_violations();
  // The result is checked before it is read, which tells a failed axe run from one that found
  // violations.
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, json::array()) << result->dump(1);

  // From the search field the keyboard walks the cards, and Enter on one opens it.
  ASSERT_TRUE(web_->click("input[aria-label='Search groups']"));
  ASSERT_TRUE(web_->press_keys({kTab}));
  EXPECT_EQ(text_of("return document.activeElement.getAttribute('data-testid') || '';"), "group-card");
  // The name is read before Enter is pressed. The check above proves only that some card has
  // focus; the editor's heading matching this name proves it was the first.
  const std::string first = text_of("return document.querySelector('[data-testid=group-card] .truncate').textContent;");
  ASSERT_TRUE(web_->press_keys({kEnter}));
  EXPECT_TRUE(web_->wait_until("const h = document.querySelector('section[aria-label=\"Group editor\"] h2');"
                               "return !!h && h.textContent === " + js_string(first) + ";", 10s));
}

}  // namespace
}  // namespace brenk::e2e
