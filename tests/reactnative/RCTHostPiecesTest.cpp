/*
 * Tests two host-facing pieces: RCTLinkingManager, which receives URLs from Apple Events and holds
 * them until JavaScript first listens, and RCTViewManager, which makes views by registered name
 * and applies declared string properties. urlEvent builds the events fed to the static handler; a
 * module registry over a recording sink then supplies the LinkingManager instance, and the sink
 * shows which URLs became url events. Each linking test first resets the manager's static state,
 * so within a test the order of handler calls, listens and getInitialURL requests decides the
 * outcome.
 */
#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AppleEvent.h"
#include "reactnative/RCTLinkingManager.h"
#include "reactnative/RCTModuleRegistry.h"
#include "reactnative/RCTViewManager.h"
#include "support/RecordingEventSink.h"

namespace {

// Builds a get-URL event of the internet class, with the URL as its direct-object parameter.
ui::AppleEvent urlEvent(const std::string& url) {
  ui::AppleEvent e;
  e.eventClass = ui::kInternetEventClass;
  e.eventID = ui::kAEGetURL;
  e.params[ui::keyDirectObject] = rn::Value(url);
  return e;
}

// Keeps the last source and tint set, so the test can read what the manager applied.
class ProbeView : public ui::View {
 public:
  std::string className() const override { return "ProbeView"; }
  void setSource(const std::string& s) { source = s; }
  void setTint(const std::string& s) { tint = s; }
  std::string source, tint;
};

class ProbeViewManager : public rn::RCTViewManager {
 public:
  std::shared_ptr<ui::View> view() override { return std::make_shared<ProbeView>(); }
};

// Registers ProbeViewManager under the view name ProbeView with two string props, each bound to a
// ProbeView setter.
rn::RCTViewManagerRegistrar<ProbeViewManager> viewRegistrar{
    "ProbeViewManager", "ProbeView",
    {rn::RCTStringProp<ProbeView>("source", &ProbeView::setSource),
     rn::RCTStringProp<ProbeView>("tint", &ProbeView::setTint)}};

}  // namespace

TEST(RCTLinkingManager, KeepsTheFirstUrlBeforeJavaScriptListensAndSendsTheOthersInOrderWhenItDoes) {
  // The handler and initialURL are static, so state left by an earlier test would change which URL
  // counts as initial.
  rn::RCTLinkingManager::resetForTesting();
  rn::RCTLinkingManager::getUrlEventHandler(urlEvent("mailto:first@example.com"), nullptr);
  rn::RCTLinkingManager::getUrlEventHandler(urlEvent("mailto:second@example.com"), nullptr);
  rn::RCTLinkingManager::getUrlEventHandler(urlEvent("mailto:third@example.com"), nullptr);
  // Only the first URL, received before any module exists, becomes the initial URL; the second and
  // third wait to be sent as events.
  EXPECT_EQ(rn::RCTLinkingManager::initialURL(), "mailto:first@example.com");

  auto sink = std::make_shared<mqtest::RecordingEventSink>();
  rn::RCTModuleRegistry registry(sink);
  auto linking = std::static_pointer_cast<rn::RCTLinkingManager>(registry.moduleForName("LinkingManager"));
  ASSERT_NE(linking, nullptr);
  // Links clicked while the application started wait for JavaScript's first listen.
  EXPECT_TRUE(sink->events().empty());
  // The first listen sends the waiting second and third URLs to the sink, and the fourth goes out
  // directly while the listener is present.
  linking->addListener("url");
  rn::RCTLinkingManager::getUrlEventHandler(urlEvent("mailto:fourth@example.com"), nullptr);
  linking->removeListeners(1);
  // From then on the emitter's rules hold: nobody listens, so this one is dropped.
  rn::RCTLinkingManager::getUrlEventHandler(urlEvent("mailto:fifth@example.com"), nullptr);
  linking->addListener("url");

  std::vector<std::string> bodies;
  for (const auto& e : sink->events()) bodies.push_back(e.name + " " + e.body.toJson());
  // The fifth is absent, and the first never becomes an event: it is only answered as the initial
  // URL.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"(url {"url":"mailto:second@example.com"})",
                                              R"(url {"url":"mailto:third@example.com"})",
                                              R"(url {"url":"mailto:fourth@example.com"})"}));
  EXPECT_EQ(rn::RCTLinkingManager::initialURL(), "mailto:first@example.com");
}

TEST(RCTLinkingManager, AUrlArrivingAfterJavaScriptListenedIsNeverTheInitialUrl) {
  rn::RCTLinkingManager::resetForTesting();
  auto sink = std::make_shared<mqtest::RecordingEventSink>();
  rn::RCTModuleRegistry registry(sink);
  auto linking = std::static_pointer_cast<rn::RCTLinkingManager>(registry.moduleForName("LinkingManager"));
  ASSERT_NE(linking, nullptr);
  linking->addListener("url");
  linking->removeListeners(1);
  // Nobody listens at this moment, but JavaScript did: this URL opened
  // nothing at launch.
  rn::RCTLinkingManager::getUrlEventHandler(urlEvent("mailto:later@example.com"), nullptr);
  EXPECT_EQ(rn::RCTLinkingManager::initialURL(), std::nullopt);
  EXPECT_TRUE(sink->events().empty());
}

TEST(RCTLinkingManager, OnceJavaScriptHasAskedForTheInitialUrlALaterUrlIsSentWhenItFirstListens) {
  rn::RCTLinkingManager::resetForTesting();
  auto sink = std::make_shared<mqtest::RecordingEventSink>();
  rn::RCTModuleRegistry registry(sink);
  auto linking = std::static_pointer_cast<rn::RCTLinkingManager>(registry.moduleForName("LinkingManager"));
  ASSERT_NE(linking, nullptr);
  // Calls getInitialURL with a resolver that stores the answer; "unsettled" means the resolver had
  // not run by the time getInitialURL returned.
  auto askInitialURL = [&] {
    std::optional<foundation::Value> answer;
    linking->getInitialURL([&](const foundation::Value& v) { answer = v; }, {});
    return answer ? answer->toJson() : "unsettled";
  };
  // No URL has arrived yet, so the initial URL resolves as JSON null.
  EXPECT_EQ(askInitialURL(), "null");
  // Handed over after JavaScript read the answer, before it listens.
  rn::RCTLinkingManager::getUrlEventHandler(urlEvent("mailto:between@example.com"), nullptr);
  rn::RCTLinkingManager::getUrlEventHandler(urlEvent("mailto:next@example.com"), nullptr);
  // Asking again after URLs arrived still gives null: once answered, the initial URL stays as it
  // was.
  EXPECT_EQ(askInitialURL(), "null");
  EXPECT_TRUE(sink->events().empty());
  linking->addListener("url");
  std::vector<std::string> bodies;
  for (const auto& e : sink->events()) bodies.push_back(e.name + " " + e.body.toJson());
  // Both URLs are delivered in arrival order at the first listen.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"(url {"url":"mailto:between@example.com"})",
                                              R"(url {"url":"mailto:next@example.com"})"}));
}

TEST(RCTViewManager, MakesViewsAndSetsDeclaredStringProperties) {
  rn::RCTModuleRegistry registry;
  // dynamic_pointer_cast yields null if the module under ProbeView is not a view manager, which
  // the assert catches.
  auto manager = std::dynamic_pointer_cast<rn::RCTViewManager>(registry.moduleForName("ProbeView"));
  ASSERT_NE(manager, nullptr);
  // The declared source prop is applied and the unknown key is ignored.
  auto view = rn::RCTCreateView(*manager, "ProbeView",
                                foundation::Object{{"source", "file:///a.pdf"}, {"unknown", "x"}});
  // The static_cast relies on ProbeViewManager::view returning a ProbeView.
  auto& probe = static_cast<ProbeView&>(*view);
  EXPECT_EQ(probe.source, "file:///a.pdf");
  EXPECT_TRUE(rn::RCTSetViewProp("ProbeView", *view, "tint", rn::Value("#fff")));
  EXPECT_EQ(probe.tint, "#fff");
  // RCTSetViewProp returns false both for a value of the wrong type and for an undeclared prop.
  EXPECT_FALSE(rn::RCTSetViewProp("ProbeView", *view, "tint", rn::Value(3))) << "a number is not a string property";
  EXPECT_FALSE(rn::RCTSetViewProp("ProbeView", *view, "missing", rn::Value("x")));
}
