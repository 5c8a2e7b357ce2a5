// tests/e2e/page_session.h
//
// What the page tests share: a start on a route with a seeded settings
// file, user-like clicks on switches, setting reads and screenshots.
#pragma once

#include <string>
#include <thread>

#include "app_session.h"
#include "testing/temp_dir.h"
#include "webdriver.h"

namespace brenk::e2e {

class PageSessionTest : public AppSessionTest {
 protected:
  void TearDown() override { stop_session(); }

  // A start with `settings` (plus the one-time notes already seen) in the
  // settings file, showing `route`.
  void open_page(nlohmann::json settings, const std::string& route) {
    settings["lastVersion"] = "0.4.3";
    testing::write_file(app_data_dir() / "settings.json", settings.dump());
    start_session("return !!document.querySelector('[data-testid=sidebar]');");
    go(route);
  }

  // Loads the page anew on `route` in `theme` ("brenk-dark" or
  // "brenk-light"), the stored choice a start reads.
  void reload_in_theme(const std::string& theme, const std::string& route) {
    ASSERT_TRUE(web_->execute(
        "localStorage.setItem('theme', arguments[0]); window.__old = true;"
        "location.hash = arguments[1]; location.reload(); return true;",
        nlohmann::json::array({theme, route})));
    ASSERT_TRUE(web_->wait_until(
        "return !window.__old && !!document.querySelector('[data-testid=sidebar]') &&"
        "document.documentElement.dataset.theme === " + js_string(theme) + ";",
        std::chrono::seconds(40)));  // generous: a reload starts the whole page again
  }

  // Clicks the switch labelled `label` as a user does.
  Status click_switch(const std::string& label) {
    auto id = web_->execute(
        "const l = [...document.querySelectorAll('label')].find((e) => e.textContent === arguments[0]);"
        "return l ? l.htmlFor : '';",
        nlohmann::json::array({label}));
    if (!id || !id->is_string() || id->get<std::string>().empty()) return Error("no switch " + label);
    return web_->click("[id='" + id->get<std::string>() + "']");
  }

  // Clicks the first button whose text is `text` (a script click).
  bool click_button(const std::string& text, const std::string& within = "document") {
    auto done = web_->execute("const b = [..." + within +
                                  ".querySelectorAll('button')].find((e) => e.textContent === arguments[0]);"
                                  "if (b) b.click(); return !!b;",
                              nlohmann::json::array({text}));
    return done && *done == true;
  }

  using AppSessionTest::text_of;
  // The value `script` returns given one argument, as text.
  std::string text_of(const std::string& script, const nlohmann::json& arg) {
    const nlohmann::json value = web_->execute(script, nlohmann::json::array({arg})).value_or(nlohmann::json(""));
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  // The controls and images axe-core finds without a name on the page as it
  // stands: [{id, nodes}] per broken rule, empty when none.
  nlohmann::json unnamed_controls() {
    auto result = axe_naming_violations();
    return result ? *result : nlohmann::json(result.error().message);
  }

  // Types `value` into the field matching `selector` as React sees typing.
  bool fill(const std::string& selector, const std::string& value) {
    auto done = web_->execute(R"JS(
      const el = document.querySelector(arguments[0]);
      if (!el) return false;
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    )JS", nlohmann::json::array({selector, value}));
    return done && *done == true;
  }

  nlohmann::json setting(const std::string& key) { return invoke("get_setting", {{"key", key}}); }

  bool wait_setting(const std::string& key, const nlohmann::json& value) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 200; ++i) {
      if (setting(key) == nlohmann::json({{"ok", value}})) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

};

}  // namespace brenk::e2e
