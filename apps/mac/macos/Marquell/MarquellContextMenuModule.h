#pragma once
// The application-wide input layer: while JavaScript listens to at least one
// of its events, nine local event monitors turn right clicks, left-button
// drags and releases, delete and arrow keys, modifier changes, keyboard
// shortcuts, horizontal trackpad swipes and the back and forward buttons of
// a mouse into JavaScript events. The shell reaches JavaScript through the
// five class-level entry points, which act on the most recently made
// instance.
//
// Threads and ownership:
// - The host makes the instance on the main queue. `setBoundChords`,
//   `startObserving` and `stopObserving` run on the shared module queue; the
//   last two hand the installation and removal of the monitors to the main
//   queue as one-shot steps that hold the module until they have run, so a
//   quick start and stop ends with nothing installed.
// - Monitor tokens, `_boundChords` and the swipe state are touched on the
//   main thread only, so the handlers read them without a lock. Each handler
//   and the coast timer hold the module weakly and let the event pass when it
//   is gone. Destruction away from the main thread hands the tokens still
//   stored to the main queue for removal.
// - The weak shared instance is read and written under its own lock.
//
// Keyboard routing lives in MarquellKeyboardRouting.cpp and the swipe
// recogniser in MarquellSwipeRecogniser.cpp; both are members of this class.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/EventMonitor.h"
#include "reactnative/RCTEventEmitter.h"

class MarquellContextMenuModule : public rn::RCTEventEmitter {
 public:
  MarquellContextMenuModule() = default;
  ~MarquellContextMenuModule() override;

  // The initialisation step after construction: becomes the shared instance.
  static std::shared_ptr<MarquellContextMenuModule> create();
  // The most recently made instance, while it lives.
  static std::shared_ptr<MarquellContextMenuModule> sharedInstance();

  std::vector<std::string> supportedEvents() override;
  void startObserving() override;
  void stopObserving() override;

  // JavaScript: replaces the set of bound chords. Elements that are not
  // strings are skipped; null or undefined gives the empty set.
  void setBoundChords(std::optional<foundation::Array> chords);

  // Class-level entry points for the shell (main thread); each sends one
  // event through the shared instance and does nothing when there is none.
  static void dispatchShortcutWithKey(const std::string& key, bool cmd, bool shift);
  static void dispatchOpenSettings();
  static void dispatchOpenAddAccount();
  static void dispatchWindowHiddenToTray();
  static void dispatchCheckForUpdates();

  // Main thread. Installing twice adds nothing; removing with nothing
  // installed does nothing.
  void installMonitor();
  void removeMonitor();
  bool monitorsInstalled() const { return _rightClickMonitor != nullptr; }

  // Ends the current swipe (main thread): the coast timer and the scroll
  // handler call it.
  void finalizeSwipeCancelled(bool cancelled);

  // The handlers, as the monitors call them (main thread). Each answers the
  // event to let it go on, or nullptr to consume it.
  std::shared_ptr<ui::Event> handleMouseEvent(const std::shared_ptr<ui::Event>& event, const char* eventName);
  std::shared_ptr<ui::Event> handleFlagsChanged(const std::shared_ptr<ui::Event>& event);
  std::shared_ptr<ui::Event> handleMouseNav(const std::shared_ptr<ui::Event>& event);
  std::shared_ptr<ui::Event> handleDeleteKey(const std::shared_ptr<ui::Event>& event);
  std::shared_ptr<ui::Event> handleArrowKey(const std::shared_ptr<ui::Event>& event);
  std::shared_ptr<ui::Event> handleShortcut(const std::shared_ptr<ui::Event>& event);
  std::shared_ptr<ui::Event> handleScrollWheel(const std::shared_ptr<ui::Event>& event);

 private:
  using Token = ui::EventMonitor::Token;

  // The nine token fields in installation (and removal) order.
  std::array<Token*, 9> monitorFields();

  // Swipe steps (MarquellSwipeRecogniser.cpp).
  void swipeBegan(const std::shared_ptr<ui::Event>& event);
  void walkRowsFrom(std::shared_ptr<ui::View> view);
  std::shared_ptr<ui::Event> swipeChanged(const std::shared_ptr<ui::Event>& event);
  void chooseSwipeSign(const ui::Event& event);
  std::shared_ptr<ui::Event> swipeEndedOrCancelled(const std::shared_ptr<ui::Event>& event, bool cancelled);
  std::shared_ptr<ui::Event> swipeOtherPhase(const std::shared_ptr<ui::Event>& event);
  void coastTimerFired(uint64_t generation);
  void sendSwipeTrace(bool cancelled, double emitted);

  // Main thread: the nine monitor tokens, in installation order.
  // `_rightClickMonitor` doubles as the installed flag.
  Token _rightClickMonitor;
  Token _dragMonitor;
  Token _mouseUpMonitor;
  Token _deleteKeyMonitor;
  Token _arrowKeyMonitor;
  Token _flagsChangedMonitor;
  Token _shortcutMonitor;
  Token _scrollWheelMonitor;
  Token _mouseNavMonitor;

  // Main thread: the swipe state.
  double _swAccumX = 0;
  double _swAccumY = 0;
  bool _swLocked = false;
  bool _swHorizontal = false;
  bool _swActive = false;
  bool _swOverWebView = false;
  std::optional<std::string> _swRowId;
  double _swTouchBeginX = 0;
  bool _swTouchValid = false;
  double _swSign = 0;
  bool _swCoasting = false;
  uint64_t _swCoastGen = 0;
  bool _swInverted = false;
  uint64_t _swTraceCount = 0;
  std::optional<std::string> _swHitClass;
  std::optional<std::vector<std::string>> _swWalkIds;
  uint64_t _swTouchCount = 0;
  double _swTouchNowX = 0;
  std::optional<std::string> _swSignRoute;
  std::optional<std::string> _swOutcome;
  double _swMaxAbsX = 0;
  double _swMaxAbsY = 0;

  // Main thread: nil until JavaScript first binds chords.
  std::optional<std::set<std::string>> _boundChords;
};
