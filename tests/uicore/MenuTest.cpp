// Menus: item order operations, key equivalents through submenus, and actions
// sent to a target or up the key window's responder chain.
#include "platform/ui/Menu.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "UiTestFixture.h"

using namespace ui;

namespace {

// Handles only handleItem: and refuses every other action. It records the sender's represented
// object, or "?" when the sender is not a menu item.
class Recorder : public ActionTarget {
 public:
  bool performAction(const std::string& action, ActionSender* sender) override {
    if (action != "handleItem:") return false;
    actions.push_back(action);
    auto* item = dynamic_cast<MenuItem*>(sender);
    senders.push_back(item ? item->representedObject().asString() : "?");
    return true;
  }
  // Agrees with performAction. The delegate test expects targetForAction to find this object for
  // handleItem: and to find no target for other actions.
  bool respondsToAction(const std::string& action) const override { return action == "handleItem:"; }
  std::vector<std::string> actions, senders;
};

class MenuTest : public uitest::UiTest {
 protected:
  std::shared_ptr<Event> key(const std::string& chars, uint64_t flags, std::shared_ptr<Window> w = nullptr) {
    // Without a window argument the key event carries a null window.
    return Event::keyEvent(EventType::KeyDown, w, flags, chars, 0);
  }
};

TEST_F(MenuTest, InsertRemoveAndIndexOf) {
  auto menu = Menu::create("App");
  auto a = menu->addItem("About", "", "");
  auto sep = MenuItem::separatorItem();
  menu->addItem(sep);
  auto s = MenuItem::create("Settings…", "", ",");
  // Index 99 is past the end, so Settings follows the separator. Inserting Check at 1 then gives
  // About, Check, separator, Settings: four items, Check at 1 and Settings at 3.
  menu->insertItem(s, 99);  // past the end appends
  auto c = MenuItem::create("Check for Updates…");
  menu->insertItem(c, 1);
  EXPECT_EQ(menu->numberOfItems(), 4);
  EXPECT_EQ(menu->indexOfItem(c), 1);
  EXPECT_EQ(menu->indexOfItem(s), 3);
  EXPECT_EQ(menu->indexOfItemWithTitle("About"), 0);
  EXPECT_TRUE(sep->isSeparatorItem());
  EXPECT_EQ(s->menu(), menu);
  // Settings was created with only a key, and its mask is expected to be Command.
  EXPECT_EQ(s->keyEquivalentModifierMask(), uint64_t(ModifierFlagCommand));

  // Inserting an item that is in another menu moves it.
  auto other = Menu::create("Other");
  // Moving Check leaves About, separator, Settings; removing About then leaves two items.
  other->insertItem(c, 0);
  EXPECT_EQ(menu->indexOfItem(c), -1);
  EXPECT_EQ(other->indexOfItem(c), 0);
  menu->removeItem(a);
  EXPECT_EQ(menu->numberOfItems(), 2);
  EXPECT_EQ(a->menu(), nullptr);
  // An out-of-range index gives null and a null item gives -1, rather than failing.
  EXPECT_EQ(menu->itemAtIndex(5), nullptr);
  EXPECT_EQ(menu->indexOfItem(nullptr), -1);
  s->setTag(87822);
  EXPECT_EQ(menu->itemWithTag(87822), s);
}

TEST_F(MenuTest, KeyEquivalentsMatchKeyAndExactModifiersThroughSubmenus) {
  auto recorder = std::make_shared<Recorder>();
  auto main = Menu::create();
  auto fileItem = main->addItem("File", "", "");
  fileItem->setSubmenu(Menu::create("File"));
  struct Row {
    const char* title;
    const char* key;
    uint64_t mask;
  };
  // Two items share the key r and differ only by Shift. The third has the upper-case key F with
  // only Command in its mask.
  for (Row r : {Row{"Reply", "r", ModifierFlagCommand}, Row{"Reply to All", "r", ModifierFlagCommand | ModifierFlagShift},
                Row{"Upper", "F", ModifierFlagCommand}}) {
    auto item = fileItem->submenu()->addItem(r.title, "handleItem:", r.key);
    item->setKeyEquivalentModifierMask(r.mask);
    item->setRepresentedObject(foundation::Value(std::string(r.title)));
    item->setTarget(recorder);
  }
  struct Case {
    const char* chars;
    uint64_t flags;
    const char* expected;  // nullptr: not handled
  };
  // Modifiers must match exactly: an extra Option, or Control in place of Command, finds nothing.
  // An unknown key is not handled either.
  Case cases[] = {
      {"r", ModifierFlagCommand, "Reply"},
      {"R", ModifierFlagCommand | ModifierFlagShift, "Reply to All"},
      {"r", ModifierFlagCommand | ModifierFlagOption, nullptr},
      {"r", ModifierFlagControl, nullptr},
      {"f", ModifierFlagCommand | ModifierFlagShift, "Upper"},  // an upper-case key asks for Shift
      {"f", ModifierFlagCommand, nullptr},
      {"x", ModifierFlagCommand, nullptr},
  };
  for (const auto& c : cases) {
    recorder->senders.clear();
    // Caps Lock is added to every case and no expectation changes, so Caps Lock plays no part in
    // matching.
    bool handled = main->performKeyEquivalent(key(c.chars, c.flags | ModifierFlagCapsLock));
    SCOPED_TRACE(c.chars);
    EXPECT_EQ(handled, c.expected != nullptr);
    if (c.expected) {
      EXPECT_EQ(recorder->senders, std::vector<std::string>{c.expected});
    }
  }

  // Disabled items and hidden items are skipped; key ups never match.
  fileItem->submenu()->itemAtIndex(0)->setEnabled(false);
  EXPECT_FALSE(main->performKeyEquivalent(key("r", ModifierFlagCommand)));
  EXPECT_FALSE(main->performKeyEquivalent(Event::keyEvent(EventType::KeyUp, nullptr, ModifierFlagCommand, "R", 0)));
}

TEST_F(MenuTest, ItemWithoutTargetSendsUpTheKeyWindowResponderChain) {
  auto window = Window::create(Rect(100, 100, 600, 400), WindowStyleMaskTitled | WindowStyleMaskClosable |
                                                             WindowStyleMaskMiniaturizable | WindowStyleMaskResizable);
  auto inner = std::make_shared<View>(Rect(0, 0, 10, 10));
  window->contentView()->addSubview(inner);
  window->makeKeyAndOrderFront();
  auto main = Menu::create();
  auto windowItem = main->addItem("Window", "", "");
  windowItem->setSubmenu(Menu::create("Window"));
  // Neither window item has a target, so their actions go up the key window's responder chain.
  windowItem->submenu()->addItem("Minimize", "performMiniaturize:", "m");
  windowItem->submenu()->addItem("Zoom", "performZoom:", "");
  Application::shared().setMainMenu(main);

  // From the first responder (the window itself here), the action reaches the window.
  Application::shared().sendEvent(key("m", ModifierFlagCommand, window));
  // The window handles Command-m itself: it is miniaturized, and as a result it is no longer
  // visible.
  EXPECT_TRUE(window->isMiniaturized());
  EXPECT_FALSE(window->isVisible());

  // With no key window, nobody performs it: not handled.
  EXPECT_FALSE(main->performKeyEquivalent(key("m", ModifierFlagCommand)));

  // A target that has gone counts as none.
  window->makeKeyAndOrderFront();
  {
    // The only owning pointer goes away at the end of the block. The item does not keep the target
    // alive, and target() reads null afterwards.
    auto gone = std::make_shared<Recorder>();
    windowItem->submenu()->itemAtIndex(1)->setTarget(gone);
  }
  EXPECT_EQ(windowItem->submenu()->itemAtIndex(1)->target(), nullptr);
  // With no target, Zoom goes up the chain and the window performs it.
  EXPECT_TRUE(windowItem->submenu()->itemAtIndex(1)->performAction());
  EXPECT_TRUE(window->isZoomed());
}

TEST_F(MenuTest, ActionReachesAnApplicationDelegateThatPerformsIt) {
  // Combines the delegate role with Recorder, so the delegate itself can perform handleItem:.
  struct Delegate : ApplicationDelegate, Recorder {};
  auto delegate = std::make_shared<Delegate>();
  Application::shared().setDelegate(delegate);
  auto item = MenuItem::create("Mine", "handleItem:", "");
  item->setRepresentedObject(foundation::Value("x"));
  // The item has no target, and the test expects the application delegate to receive the action,
  // with "x" as the sender's represented object.
  EXPECT_TRUE(item->performAction());
  EXPECT_EQ(delegate->senders, std::vector<std::string>{"x"});
  EXPECT_EQ(Application::shared().targetForAction("handleItem:"), static_cast<ActionTarget*>(delegate.get()));
  EXPECT_EQ(Application::shared().targetForAction("nothing:"), nullptr);

  // The application itself performs the Quit item's action.
  auto quit = MenuItem::create("Quit", "terminate:", "q");
  // terminate: is handled by the application itself and starts termination.
  EXPECT_TRUE(quit->performAction());
  EXPECT_TRUE(Application::shared().isTerminating());
  EXPECT_EQ(dispatch::MainLoop::run(), 0);  // consumes the stop it asked for
}

}  // namespace
