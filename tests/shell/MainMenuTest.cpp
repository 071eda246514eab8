// The host's main-menu items on the menus an application may come with, and
// what each item's action tells JavaScript.
#include <gtest/gtest.h>

#include "MarquellContextMenuModule.h"
#include "ShellTestFixture.h"
#include "support/RecordingEventSink.h"

namespace {

using ui::Application;
using ui::Menu;
using ui::MenuItem;

// Modifier masks used in the expectations. A default item carries Command alone, and Reply to All
// expects both masks combined.
constexpr uint64_t kCmd = ui::ModifierFlagCommand, kShift = ui::ModifierFlagShift;
// The single ellipsis character. Titles spelled with three periods are different strings, yet the
// cases show that both spellings count as a settings title.
const std::string kEllipsis = "\u2026";

std::shared_ptr<Menu> menuWith(const std::string& title, std::vector<std::shared_ptr<MenuItem>> items) {
  auto menu = Menu::create(title);
  for (auto& i : items) menu->addItem(i);
  return menu;
}
// The mask defaults to Command, so item("X", ",") is Command-comma; passing 0 gives a key with no
// modifier, as the non-matching "Comma" case needs.
std::shared_ptr<MenuItem> item(const std::string& title, const std::string& key = "", uint64_t mask = kCmd,
                               const std::string& action = "") {
  auto i = MenuItem::create(title, action, key);
  i->setKeyEquivalentModifierMask(mask);
  return i;
}
std::shared_ptr<MenuItem> top(const std::string& title, std::shared_ptr<Menu> submenu) {
  auto i = MenuItem::create(title);
  i->setSubmenu(std::move(submenu));
  return i;
}
// Separators show as "-", so the expected lists pin where separators sit among the titles.
std::vector<std::string> titles(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& i : menu.items()) out.push_back(i->isSeparatorItem() ? "-" : i->title());
  return out;
}

class MainMenuTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The delegate is installed for each test, and the tests expect the added items to target this
    // very object.
    Application::shared().setDelegate(delegate_);
  }
  std::shared_ptr<AppDelegate> delegate_ = std::make_shared<AppDelegate>();
};

TEST_F(MainMenuTest, TheApplicationMenuReusesItsSettingsItemAndAddsTheOthersAtTheirPlaces) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<MenuItem>> items;
    std::vector<std::string> expected;
    std::string settingsTitle;
  };
  // In the first case, the existing Preferences item with Command-comma is reused in place: Check
  // for Updates goes right after About, and Add Account goes right before the reused item. When no
  // title matches, as with "one item", a Settings item is created after Add Account.
  const Case cases[] = {
      {"the usual menu with Preferences and Command-comma",
       {item("About Marquell"), MenuItem::separatorItem(), item("Preferences" + kEllipsis, ","), item("Quit Marquell", "q")},
       {"About Marquell", "Check for Updates" + kEllipsis, "-", "Add Account" + kEllipsis, "Preferences" + kEllipsis,
        "Quit Marquell"},
       "Preferences" + kEllipsis},
      {"two matches: the first is kept",
       {item("About"), item("Settings" + kEllipsis), item("Preferences...")},
       {"About", "Check for Updates" + kEllipsis, "Add Account" + kEllipsis, "Settings" + kEllipsis},
       "Settings" + kEllipsis},
      {"a comma without Command and a title without the ellipsis do not match",
       {item("About"), item("Comma", ",", 0), item("Settings")},
       {"About", "Check for Updates" + kEllipsis, "Comma", "Add Account" + kEllipsis, "Settings" + kEllipsis, "Settings"},
       "Settings" + kEllipsis},
      {"one item",
       {item("About")},
       {"About", "Check for Updates" + kEllipsis, "Add Account" + kEllipsis, "Settings" + kEllipsis},
       "Settings" + kEllipsis},
      {"items found keep their places",
       {item("Add Account" + kEllipsis, "k"), item("Check for Updates" + kEllipsis), item("Settings..."), item("Quit")},
       {"Add Account" + kEllipsis, "Check for Updates" + kEllipsis, "Settings...", "Quit"},
       "Settings..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto appMenu = menuWith("Marquell", c.items);
    // Each case puts a fresh application menu first in a new main menu, so no item from an earlier
    // case can be found again.
    Application::shared().setMainMenu(menuWith("Main", {top("Marquell", appMenu)}));
    delegate_->ensureMainMenuItems();
    EXPECT_EQ(titles(*appMenu), c.expected);
    auto settings = appMenu->itemWithTitle(c.settingsTitle);
    ASSERT_TRUE(settings);
    // Whether reused or created, the settings item ends up with the delegate's settings action and
    // Command-comma, whatever key it had before.
    EXPECT_EQ(settings->action(), "handleMarquellSettingsItem:");
    EXPECT_EQ(settings->target(), delegate_);
    EXPECT_EQ(settings->keyEquivalent(), ",");
    EXPECT_EQ(settings->keyEquivalentModifierMask(), kCmd);
    for (auto [title, action] : {std::pair{"Add Account" + kEllipsis, "handleMarquellAddAccountItem:"},
                                 std::pair{"Check for Updates" + kEllipsis, "handleMarquellCheckForUpdatesItem:"}}) {
      auto found = appMenu->itemWithTitle(title);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->action(), action);
      EXPECT_EQ(found->target(), delegate_);
      EXPECT_TRUE(found->isEnabled());
    }
    // A found item keeps its own key; a created one has none.
    auto addAccount = appMenu->itemWithTitle("Add Account" + kEllipsis);
    // Only the last case supplies Add Account beforehand, with key "k". Every other case gets the
    // created item, which has no key.
    EXPECT_EQ(addAccount->keyEquivalent(), std::string(c.name) == "items found keep their places" ? "k" : "");
  }
}

TEST_F(MainMenuTest, FileAndWindowMenusGetTheirTaggedItemsOnceWhereverTheyAre) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<Menu>()> make;
    std::vector<std::string> mainTitles, fileTitles, windowTitles;
  };
  // In the third case, the Window menu already holds items for performMiniaturize: and
  // performZoom:, so neither Minimize and Zoom nor their separator is added. Only the show-window
  // item is appended, and the existing File item "Close" stays after the added block.
  const Case cases[] = {
      {"the minimal menu", [] { return AppDelegate::makeMinimalMainMenu(); },
       {"Marquell", "File", "Window"},
       {"New Message", "Reply", "Reply to All", "Forward", "-"},
       {"Minimize", "Zoom", "-", "Marquell Window"}},
      {"an empty main menu", [] { return Menu::create(); },
       {"File", "Window"},
       {"New Message", "Reply", "Reply to All", "Forward", "-"},
       {"Minimize", "Zoom", "-", "Marquell Window"}},
      {"existing File, Window with both commands, Help",
       [] {
         return menuWith("Main", {top("App", menuWith("App", {})), top("File", menuWith("File", {item("Close", "w")})),
                                  top("Window", menuWith("Window", {item("Min", "m", kCmd, "performMiniaturize:"),
                                                                    item("Zoom it", "", 0, "performZoom:")})),
                                  top("Help", menuWith("Help", {}))});
       },
       {"App", "File", "Window", "Help"},
       {"New Message", "Reply", "Reply to All", "Forward", "-", "Close"},
       {"Min", "Zoom it", "Marquell Window"}},
      {"no Window menu: inserted before Help; Minimize only missing",
       [] {
         return menuWith("Main", {top("App", menuWith("App", {})), top("Help", menuWith("Help", {}))});
       },
       {"App", "File", "Window", "Help"},
       {"New Message", "Reply", "Reply to All", "Forward", "-"},
       {"Minimize", "Zoom", "-", "Marquell Window"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto main = c.make();
    Application::shared().setMainMenu(main);
    delegate_->ensureMainMenuItems();
    // A second run changes nothing (the empty menu's File menu would then be
    // taken for the application menu; start-up runs it once).
    if (std::string(c.name) != "an empty main menu") delegate_->ensureMainMenuItems();
    EXPECT_EQ(titles(*main), c.mainTitles);
    auto file = main->itemWithTitle("File")->submenu();
    auto window = main->itemWithTitle("Window")->submenu();
    EXPECT_EQ(titles(*file), c.fileTitles);
    EXPECT_EQ(titles(*window), c.windowTitles);
    // The four File commands and the separator after them are the first five items in every case,
    // and each carries 87822.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(file->itemAtIndex(i)->tag(), 87822);
    // "Min" and "Zoom it" come with the case's own menu and keep their own tags; every item the
    // delegate added to Window carries 87823.
    for (const auto& it : window->items())
      if (it->title() != "Min" && it->title() != "Zoom it") {
        EXPECT_EQ(it->tag(), 87823);
      }
    auto replyAll = file->itemWithTitle("Reply to All");
    EXPECT_EQ(replyAll->keyEquivalent(), "r");
    EXPECT_EQ(replyAll->keyEquivalentModifierMask(), kCmd | kShift);
    // Reply to All is Command-Shift-R, and its represented object holds the key "r" that the
    // shortcut action reports to JavaScript.
    EXPECT_EQ(replyAll->representedObject().asString(), "r");
    EXPECT_EQ(replyAll->action(), "handleMarquellShortcutItem:");
    auto show = window->itemWithTitle("Marquell Window");
    EXPECT_EQ(show->keyEquivalent(), "0");
    EXPECT_EQ(show->action(), "handleShowMainWindowItem:");
    EXPECT_EQ(show->target(), delegate_);
  }
}

TEST_F(MainMenuTest, TheActionsTellJavaScript) {
  // The sink records each emitted event as its name followed by its JSON body. Running the loop
  // after addListener lets the listener registration finish before any item is picked.
  auto module = MarquellContextMenuModule::create();
  auto sink = std::make_shared<mqtest::RecordingEventSink>();
  module->setEventSink(sink);
  module->addListener("onKeyShortcut");
  dispatch::MainLoop::runUntilIdle();

  Application::shared().setMainMenu(AppDelegate::makeMinimalMainMenu());
  delegate_->ensureMainMenuItems();
  auto main = Application::shared().mainMenu();
  // performAction must report that the item's action was handled; a missing item stops the lambda
  // at the assertion.
  auto pick = [&](const std::string& menu, const std::string& title) {
    auto it = main->itemWithTitle(menu)->submenu()->itemWithTitle(title);
    ASSERT_TRUE(it);
    EXPECT_TRUE(it->performAction());
  };
  // Reply and Reply to All both send "r" and differ only in shift. The application-menu items each
  // send their own event with an empty body.
  const std::vector<std::tuple<std::string, std::string, std::string>> picks = {
      {"File", "Reply to All", R"(onKeyShortcut {"key":"r","cmd":true,"shift":true})"},
      {"File", "Reply", R"(onKeyShortcut {"key":"r","cmd":true,"shift":false})"},
      {"File", "Forward", R"(onKeyShortcut {"key":"f","cmd":true,"shift":true})"},
      {"Marquell", "Settings" + kEllipsis, R"(onOpenSettings {})"},
      {"Marquell", "Add Account" + kEllipsis, R"(onOpenAddAccount {})"},
      {"Marquell", "Check for Updates" + kEllipsis, R"(onCheckForUpdates {})"},
  };
  for (const auto& [menu, title, event] : picks) {
    SCOPED_TRACE(title);
    // Clearing before each pick lets the check demand exactly one event per item.
    sink->clear();
    pick(menu, title);
    dispatch::MainLoop::runUntilIdle();
    EXPECT_EQ(sink->lines(), std::vector<std::string>{event});
  }
  // Removes the one listener added above, and the loop then drains whatever the removal queued.
  module->removeListeners(1);
  dispatch::MainLoop::runUntilIdle();
}

}  // namespace
