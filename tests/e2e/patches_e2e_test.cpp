// tests/e2e/patches_e2e_test.cpp
//
// The patches page in the real program over the shipped eras: editing an
// era, and the disabled eras behind their switch.
#include <gtest/gtest.h>

#include <string>

#include "page_session.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class PatchesE2eTest : public PageSessionTest {};

// Follows one era through the editor and back out of the core: the row is read before the edit,
// changed in the dialog, then read again and compared.
TEST_F(PatchesE2eTest, AnEditedEraKeepsItsNameAndABlankDescriptionIsStoredAsNull) {
  open_page(json::object(), "/patches");
  ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('button[aria-label=\"Edit patch\"]').length > 0;", 15s));
  const json before = invoke("get_patches", {{"includeDisabled", false}});
  // An empty answer must stop the test here, as the next line takes element 0.
  ASSERT_TRUE(before.contains("ok") && !before["ok"].empty()) << before.dump();
  const json first = before["ok"][0];
  save_screenshot("patches-brenk-dark");

  ASSERT_TRUE(web_->click("button[aria-label='Edit patch']"));
  ASSERT_TRUE(wait_text("Edit Patch"));
  // The value goes in through the prototype's own setter, which bypasses a setter placed on the
  // element itself, and the bubbling input event then tells the page of the change. Inputs and
  // textareas have separate prototypes, so the setter is chosen by element.
  ASSERT_TRUE(web_->execute(R"JS(
    const dialog = document.querySelector('[role=dialog]');
    const set = (el, value) => {
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const labelled = (text) => [...dialog.querySelectorAll('label')].find((l) => l.textContent.startsWith(text)).querySelector('input, textarea');
    set(labelled('Name'), '  Renamed era  ');
    set(labelled('Description'), '   ');
    return true;
  )JS"));
  save_screenshot("patches-editor-brenk-dark");
  ASSERT_TRUE(click_button("Save Changes", "document.querySelector('[role=dialog]')"));
  // The message marks the save as finished; reading the core before it could still return the old
  // row.
  ASSERT_TRUE(wait_text("Patch updated"));
  const json after = invoke("get_patches", {{"includeDisabled", false}});
  // Stays null unless a row matches. The match is by id, because the name is what changed.
  json edited;
  for (const auto& row : after["ok"]) {
    if (row["patchId"] == first["patchId"]) edited = row;
  }
  ASSERT_FALSE(edited.is_null()) << after.dump();
  // The spaces typed around the name are trimmed, and a description of three spaces becomes null
  // instead of an empty string.
  EXPECT_EQ(edited["name"], "Renamed era");
  EXPECT_TRUE(edited["description"].is_null()) << edited.dump();
  // The dialog's date was left alone, so saving must not alter it.
  EXPECT_EQ(edited["fromDate"], first["fromDate"]);
  // The list follows the core's change event.
  EXPECT_TRUE(wait_text("Renamed era"));

  // The list and the editor in the light theme.
  ASSERT_NO_FATAL_FAILURE(reload_in_theme("brenk-light", "/patches"));
  ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('button[aria-label=\"Edit patch\"]').length > 0;", 15s));
  save_screenshot("patches-brenk-light");
  ASSERT_TRUE(web_->click("button[aria-label='Edit patch']"));
  ASSERT_TRUE(wait_text("Edit Patch"));
  save_screenshot("patches-editor-brenk-light");
}

}  // namespace
}  // namespace brenk::e2e
