#include "MenuBarController.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "AppDelegate.h"
#include "MarquellMenuBarModule.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemClockChange.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/Application.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/BezierPath.h"
#include "platform/ui/Color.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/StatusBarButton.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Workspace.h"

namespace {

constexpr const char* kTogglePopoverAction = "togglePopover:";
constexpr const char* kOpenMainWindowFromEmailStatusAction = "openMainWindowFromEmailStatus:";

constexpr ui::Size kPopoverSize{324, 848};
// Left and right mouse down.
constexpr ui::EventMask kOutsideClickMask = ui::kEventMaskLeftMouseDown | ui::kEventMaskRightMouseDown;

constexpr double kNotchRecheckSeconds = 0.35;
// The bar's spacing beside an item's length: what hiding the unread item gives back.
constexpr double kReclaimSpacing = 8.0;

constexpr int64_t kBlinkTicks = 20;
constexpr double kBlinkIntervalSeconds = 0.15;
constexpr double kBlinkDimAlpha = 0.35;
constexpr double kBlinkFullAlpha = 1.0;
constexpr double kBlinkBrightThreshold = 0.9;

constexpr const char* kThinSpace = "\u2009";

// The local calendar time of a wall-clock instant (the TZ rules in force).
std::tm localTime(dispatch::WallTime wall) {
  time_t t = std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// The next local 00:00:01 after `wall`: the calendar carries a day past the
// month's end, and mktime picks the offset in force on that day.
dispatch::WallTime nextLocalMidnight(dispatch::WallTime wall) {
  std::tm tm = localTime(wall);
  tm.tm_mday += 1;
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 1;
  tm.tm_isdst = -1;
  time_t next = mktime(&tm);
  if (next == time_t(-1)) return wall + std::chrono::hours(24);
  return dispatch::WallTime(std::chrono::seconds(next));
}

std::string format0f(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

bool isMarquellMenuBarAction(const std::string& action) {
  return action == kTogglePopoverAction || action == kOpenMainWindowFromEmailStatusAction;
}

}  // namespace

// ---- image helpers ----

std::shared_ptr<ui::Image> MQMakeCalendarImage(int64_t day, bool imminent) {
  return ui::Image::imageWithSize(ui::Size{22, 22}, true, [day, imminent](const ui::Rect&) {
    ui::Color fill = imminent ? ui::Color::sRGB(10.0 / 255.0, 132.0 / 255.0, 1.0, 1.0) : ui::Color::black();
    fill.setFill();
    ui::BezierPath::withRoundedRect(ui::Rect(2.7, 4.4, 16.6, 15.0), 3.8, 3.8).fill();
    ui::BezierPath::withRoundedRect(ui::Rect(6.68, 2.2, 2.0, 4.2), 1.0, 1.0).fill();
    ui::BezierPath::withRoundedRect(ui::Rect(13.32, 2.2, 2.0, 4.2), 1.0, 1.0).fill();

    // From here on everything drawn cuts out of the body.
    ui::GraphicsContext::saveGraphicsState();
    if (auto* ctx = ui::GraphicsContext::current()) ctx->setCompositingOperation(ui::CompositingOperation::DestinationOut);
    ui::Color::black().setFill();
    ui::RectFill(ui::Rect(4.9, 7.8, 12.2, 1.3));

    std::string text = std::to_string(day);
    ui::StringAttributes attrs;
    attrs.font = ui::Font::systemFont(day >= 10 ? 10.0 : 11.0, ui::FontWeight::Bold);
    attrs.foregroundColor = ui::Color::black();
    attrs.paragraphStyle = ui::ParagraphStyle{ui::TextAlignment::Center};
    double h = ui::sizeWithAttributes(text, attrs).height;
    ui::drawInRect(text, ui::Rect(2.7, 11.9 - h / 2, 16.6, h), attrs);
    ui::GraphicsContext::restoreGraphicsState();
    return true;
  });
}

std::shared_ptr<ui::Image> MQImageByRemovingEdgeWhiteBackground(const std::shared_ptr<ui::Image>& image) {
  if (!image) return image;
  auto data = image->TIFFRepresentation();
  if (!data) return image;
  auto bitmap = ui::BitmapImageRep::imageRepWithData(*data);
  if (!bitmap) return image;
  const int w = bitmap->pixelsWide(), h = bitmap->pixelsHigh();
  if (w <= 0 || h <= 0) return image;

  struct PixelPoint {
    int x, y;
  };
  std::vector<PixelPoint> stack;
  std::vector<bool> visited(size_t(w) * size_t(h), false);
  auto visit = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    size_t index = size_t(x) + size_t(y) * size_t(w);
    if (visited[index]) return;
    auto color = bitmap->colorAt(x, y);
    if (!color) return;
    ui::Color c = color->usingSRGB();
    if (!(c.alphaComponent() > 0.9 && c.redComponent() > 0.94 && c.greenComponent() > 0.94 &&
          c.blueComponent() > 0.94))
      return;
    visited[index] = true;
    stack.push_back({x, y});
  };
  for (int x = 0; x < w; ++x) {
    visit(x, 0);
    visit(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    visit(0, y);
    visit(w - 1, y);
  }
  while (!stack.empty()) {
    PixelPoint p = stack.back();
    stack.pop_back();
    if (auto color = bitmap->colorAt(p.x, p.y)) {
      ui::Color c = color->usingSRGB();
      bitmap->setColor(ui::Color::sRGB(c.redComponent(), c.greenComponent(), c.blueComponent(), 0.0), p.x, p.y);
    }
    visit(p.x + 1, p.y);
    visit(p.x - 1, p.y);
    visit(p.x, p.y + 1);
    visit(p.x, p.y - 1);
  }

  bitmap->setSize(image->size());
  auto result = ui::Image::create(image->size());
  result->addRepresentation(bitmap);
  return result;
}

ui::Rect MQNotchRectOfScreen(const ui::Screen& screen) {
  auto left = screen.auxiliaryTopLeftArea(), right = screen.auxiliaryTopRightArea();
  if (!left || !right || left->isEmpty() || right->isEmpty() || left->maxX() >= right->minX()) return ui::Rect();
  return ui::Rect(left->maxX(), left->minY(), right->minX() - left->maxX(), left->height());
}

// ---- installation and teardown ----

MenuBarController::~MenuBarController() {
  stopEmailBlink();
  ui::Workspace::shared().notificationCenter().removeObserver(this);
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void MenuBarController::installStatusItem() {
  if (statusItem_) return;
  auto& bar = ui::StatusBar::systemStatusBar();
  auto self = shared_from_this();

  statusItem_ = bar.statusItemWithLength(ui::kVariableStatusItemLength);
  statusItem_->setAutosaveName(kMarquellCalendarAutosaveName);
  auto tile = statusItem_->button();
  tile->setTitle("");
  tile->setImagePosition(ui::CellImagePosition::ImageOnly);
  tile->setImageScaling(ui::ImageScaling::ProportionallyDown);

  imminentFlag_ = false;
  refreshDate();
  tile->setTarget(self);
  tile->setAction(kTogglePopoverAction);

  emailStatusItem_ = bar.statusItemWithLength(ui::kVariableStatusItemLength);
  emailStatusItem_->setAutosaveName(kMarquellUnreadAutosaveName);
  emailBadgeCount_ = 0;
  emailWantsVisible_ = false;
  emailNotchSuppressed_ = false;
  emailBlinkTicksRemaining_ = 0;

  emailSymbolImage_ = buildEmailSymbolImage();
  if (emailSymbolImage_) emailSymbolImage_->setTemplate(false);

  auto unread = emailStatusItem_->button();
  unread->setTitle("");
  unread->setImage(emailSymbolImage_);
  unread->setImagePosition(ui::CellImagePosition::ImageLeft);
  unread->setImageScaling(ui::ImageScaling::ProportionallyUpOrDown);
  unread->setTarget(self);
  unread->setAction(kOpenMainWindowFromEmailStatusAction);

  applyEmailItemVisibility();
  scheduleMidnightTimer();

  // Notification handlers run on the posting thread; the workspace and the
  // application post on the main thread, the clock feed may not.
  std::weak_ptr<MenuBarController> weak = self;
  auto onMain = [weak](void (MenuBarController::*handler)(const foundation::Notification&)) {
    return [weak, handler](const foundation::Notification& note) {
      auto run = [weak, handler, note] {
        if (auto controller = weak.lock()) (controller.get()->*handler)(note);
      };
      if (dispatch::isMainThread()) run();
      else dispatch::mainQueue()->async(run);
    };
  };
  ui::Workspace::shared().notificationCenter().addObserver(this, ui::kWorkspaceDidWakeNotification, nullptr,
                                                           onMain(&MenuBarController::systemDidWake));
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.addObserver(this, ui::kApplicationDidChangeScreenParametersNotification, nullptr,
                     onMain(&MenuBarController::screenParametersChanged));
  center.addObserver(this, ui::kApplicationDidBecomeActiveNotification, nullptr,
                     onMain(&MenuBarController::appDidBecomeActive));
  center.addObserver(this, foundation::kSystemClockDidChangeNotification, nullptr,
                     onMain(&MenuBarController::systemClockDidChange));
  foundation::SystemClockChangeFeed::start();

  scheduleNotchRecheck();
}

bool MenuBarController::performAction(const std::string& action, ui::ActionSender* sender) {
  if (action == kTogglePopoverAction) {
    togglePopover(sender);
    return true;
  }
  if (action == kOpenMainWindowFromEmailStatusAction) {
    openMainWindowFromEmailStatus(sender);
    return true;
  }
  return false;
}

bool MenuBarController::respondsToAction(const std::string& action) const { return isMarquellMenuBarAction(action); }

// ---- calendar tile ----

void MenuBarController::refreshDate() {
  int64_t day = localTime(dispatch::wallNow()).tm_mday;
  if (day == currentDay_ && statusItem_ && statusItem_->button()->image()) return;
  currentDay_ = day;
  updateCalendarImage();
}

void MenuBarController::updateCalendarImage() {
  if (!statusItem_) return;
  auto image = MQMakeCalendarImage(currentDay_, imminentFlag_);
  image->setTemplate(!imminentFlag_);
  statusItem_->button()->setImage(image);
}

void MenuBarController::scheduleMidnightTimer() {
  if (midnightTimer_) midnightTimer_->cancel();
  dispatch::WallTime wall = dispatch::wallNow();
  dispatch::WallTime next = nextLocalMidnight(wall);
  auto interval = std::max(dispatch::Nanos(0), std::chrono::duration_cast<dispatch::Nanos>(next - wall));
  nextMidnightRefresh_ = next;

  midnightTimer_ = dispatch::TimerSource::create(dispatch::mainQueue());
  // One fire, then the handler arms the next local midnight: a fixed 24-hour
  // repeat would drift by the hour of a daylight-saving change.
  midnightTimer_->setTimer(dispatch::now() + interval, dispatch::Nanos(0), std::chrono::seconds(1));
  std::weak_ptr<MenuBarController> weak = weak_from_this();
  midnightTimer_->setEventHandler([weak] {
    auto controller = weak.lock();
    if (!controller) return;
    controller->refreshDate();
    controller->scheduleMidnightTimer();
  });
  midnightTimer_->resume();
}

void MenuBarController::systemDidWake(const foundation::Notification&) {
  refreshDate();
  scheduleMidnightTimer();
}

void MenuBarController::systemClockDidChange(const foundation::Notification&) {
  if (!statusItem_) return;
  refreshDate();
  scheduleMidnightTimer();
}

void MenuBarController::setImminentEventFlag(bool flag) {
  if (flag == imminentFlag_) return;
  imminentFlag_ = flag;
  updateCalendarImage();
}

void MenuBarController::setCalendarVisible(bool visible) {
  if (!statusItem_) return;
  statusItem_->setVisible(visible);
  if (!visible && popover_ && popover_->isShown()) closePopover();
}

// ---- unread item ----

void MenuBarController::applyEmailItemVisibility() {
  if (!emailStatusItem_) return;
  emailStatusItem_->setVisible(emailWantsVisible_ && !emailNotchSuppressed_);
}

void MenuBarController::setMenuBarBadgeCount(int64_t count) {
  int64_t c = count > 0 ? count : 0;
  if (c == emailBadgeCount_) return;
  emailBadgeCount_ = c;
  if (!emailStatusItem_) return;
  auto button = emailStatusItem_->button();

  if (c == 0) {
    stopEmailBlink();
    button->setTitle("");
    button->setAttributedTitle(ui::AttributedString());
    emailWantsVisible_ = false;
    applyEmailItemVisibility();
    scheduleNotchRecheck();
    return;
  }

  emailWantsVisible_ = true;
  applyEmailItemVisibility();
  std::string countText = c > 99 ? "99+" : std::to_string(c);
  double length = c > 99 ? 40.0 : c >= 10 ? 36.0 : 33.0;
  emailStatusItem_->setLength(length);
  ui::StringAttributes attrs;
  attrs.font = ui::Font::monospacedDigitSystemFont(11.0, ui::FontWeight::Semibold);
  attrs.foregroundColor = ui::Color::label();
  attrs.kern = -0.1;
  button->setAttributedTitle(ui::AttributedString(kThinSpace + countText, attrs));
  button->setImage(emailSymbolImage_);
  button->setAlphaValue(kBlinkFullAlpha);
  scheduleNotchRecheck();
}

void MenuBarController::blinkMenuBarBadge() {
  if (emailBadgeCount_ <= 0 || !emailStatusItem_) return;
  stopEmailBlink();
  emailBlinkTicksRemaining_ = kBlinkTicks;
  emailStatusItem_->button()->setAlphaValue(kBlinkDimAlpha);
  std::weak_ptr<MenuBarController> weak = weak_from_this();
  emailBlinkTimer_ =
      dispatch::RunLoopTimer::scheduledSeconds(kBlinkIntervalSeconds, true, [weak](dispatch::RunLoopTimer& timer) {
        auto controller = weak.lock();
        if (!controller) {
          timer.invalidate();
          return;
        }
        auto button = controller->emailStatusItem_->button();
        controller->emailBlinkTicksRemaining_ -= 1;
        if (controller->emailBlinkTicksRemaining_ <= 0) {
          controller->stopEmailBlink();
          button->setAlphaValue(kBlinkFullAlpha);
          return;
        }
        button->setAlphaValue(button->alphaValue() >= kBlinkBrightThreshold ? kBlinkDimAlpha : kBlinkFullAlpha);
      });
}

void MenuBarController::stopEmailBlink() {
  if (emailBlinkTimer_) {
    emailBlinkTimer_->invalidate();
    emailBlinkTimer_.reset();
  }
  emailBlinkTicksRemaining_ = 0;
}

void MenuBarController::openMainWindowFromEmailStatus(ui::ActionSender*) {
  setMenuBarBadgeCount(0);
  MarquellMenuBarModule::enqueueEmailStatusClicked();
  openMainWindow();
}

void MenuBarController::openMainWindow() {
  // Held across the call: the delegate may be replaced while it runs.
  auto delegate = std::dynamic_pointer_cast<AppDelegate>(ui::Application::shared().delegate());
  if (delegate) delegate->openMainWindow();
}

std::shared_ptr<ui::Image> MenuBarController::buildEmailSymbolImage() {
  auto icon = ui::Application::shared().applicationIconImage();
  if (!icon) return ui::Image::imageWithSystemSymbolName("envelope.fill", "Mail");
  auto small = ui::Image::create(ui::Size{14, 14});
  small->lockFocus();
  icon->drawInRect(ui::Rect(0, 0, 14, 14), ui::Rect(), ui::CompositingOperation::SourceOver, 1.0);
  small->unlockFocus();
  return MQImageByRemovingEdgeWhiteBackground(small);
}

// ---- popover ----

std::shared_ptr<ui::Window> MenuBarController::tileWindow() const {
  return statusItem_ ? statusItem_->button()->window() : nullptr;
}

void MenuBarController::togglePopover(ui::ActionSender*) {
  if (popover_ && popover_->isShown()) {
    closePopover();
  } else {
    openPopover();
  }
}

void MenuBarController::buildPopover() {
  popover_ = ui::Popover::create();
  popover_->setBehavior(ui::PopoverBehavior::Transient);
  popover_->setAnimates(true);
  popover_->setDelegate(shared_from_this());
  popover_->setContentSize(kPopoverSize);
  popoverContentVC_ = std::make_shared<ui::ViewController>();

  // The content is decided once: a popover built without a host keeps its label.
  std::shared_ptr<ui::View> content;
  if (rootViewFactory_) {
    content = rootViewFactory_->viewWithModuleName(kMarquellMenuBarComponent, foundation::Value::object());
  }
  if (content) {
    content->setFrame(ui::Rect(ui::Point{}, kPopoverSize));
    popoverRootView_ = content;
    popoverContentVC_->setView(content);
  } else {
    auto label = ui::TextField::labelWithString(kMarquellMenuBarLoadingText);
    label->setFrame(ui::Rect(ui::Point{}, kPopoverSize));
    label->setAlignment(ui::TextAlignment::Center);
    popoverContentVC_->setView(label);
  }
  popover_->setContentViewController(popoverContentVC_);
}

void MenuBarController::openPopover() {
  // Nothing to anchor to: the tile is not placed or is hidden.
  auto window = tileWindow();
  if (!window || !statusItem_->isVisible()) return;
  if (!popover_) buildPopover();
  auto button = statusItem_->button();
  popover_->showRelativeToRect(button->bounds(), button, ui::RectEdge::MinY);
  installOutsideClickMonitors();
}

void MenuBarController::installOutsideClickMonitors() {
  std::weak_ptr<MenuBarController> weak = weak_from_this();
  if (!outsideClickMonitor_) {
    outsideClickMonitor_ = ui::EventMonitor::addLocalMonitorForEventsMatchingMask(
        kOutsideClickMask, [weak](const std::shared_ptr<ui::Event>& event) {
          auto controller = weak.lock();
          if (!controller || !controller->popover_ || !controller->popover_->isShown()) return event;
          if (event->window() != controller->popoverContentVC_->view()->window() &&
              !controller->isTileToggleClick(*event)) {
            controller->closePopover();
          }
          return event;
        });
  }
  if (!outsideClickGlobalMonitor_) {
    outsideClickGlobalMonitor_ = ui::EventMonitor::addGlobalMonitorForEventsMatchingMask(
        kOutsideClickMask, [weak](const std::shared_ptr<ui::Event>&) {
          auto controller = weak.lock();
          if (controller && controller->popover_ && controller->popover_->isShown()) controller->closePopover();
        });
  }
}

void MenuBarController::closePopover() {
  if (popover_ && popover_->isShown()) popover_->close();
  if (outsideClickMonitor_) {
    ui::EventMonitor::removeMonitor(outsideClickMonitor_);
    outsideClickMonitor_.reset();
  }
  if (outsideClickGlobalMonitor_) {
    ui::EventMonitor::removeMonitor(outsideClickGlobalMonitor_);
    outsideClickGlobalMonitor_.reset();
  }
}

bool MenuBarController::isTileToggleClick(const ui::Event& event) const {
  auto tile = tileWindow();
  return tile && event.window() == tile && event.type() == ui::EventType::LeftMouseDown;
}

bool MenuBarController::popoverShouldClose(ui::Popover&) {
  auto event = ui::Application::shared().currentEvent();
  return !(event && isTileToggleClick(*event));
}

// ---- notch ----

void MenuBarController::scheduleNotchRecheck() {
  std::weak_ptr<MenuBarController> weak = weak_from_this();
  dispatch::afterSeconds(dispatch::mainQueue(), kNotchRecheckSeconds, [weak] {
    if (auto controller = weak.lock()) controller->reconcileNotchLayout();
  });
}

void MenuBarController::screenParametersChanged(const foundation::Notification&) { reconcileNotchLayout(); }

void MenuBarController::appDidBecomeActive(const foundation::Notification&) { reconcileNotchLayout(); }

double MenuBarController::reclaimDistance() const {
  if (!emailStatusItem_ || !statusItem_) return 0;
  // The bar lists its items from the right end; a hidden item keeps its place.
  for (const auto& item : ui::StatusBar::systemStatusBar().items()) {
    if (item == statusItem_) return 0;
    if (item == emailStatusItem_) return emailStatusItem_->length() + kReclaimSpacing;
  }
  return 0;
}

void MenuBarController::reconcileNotchLayout() {
  auto window = tileWindow();
  if (!window) return;
  auto screen = window->screen();
  if (!screen) screen = ui::Screen::mainScreen();
  ui::Rect notch = screen ? MQNotchRectOfScreen(*screen) : ui::Rect();

  if (notch.isEmpty()) {
    if (emailNotchSuppressed_) {
      emailNotchSuppressed_ = false;
      applyEmailItemVisibility();
    }
    return;
  }

  ui::Rect tile = window->frame();
  if (!tile.intersects(notch)) {
    if (!emailNotchSuppressed_) return;
    double d = reclaimDistance();
    ui::Rect moved(tile.minX() - d, tile.minY(), tile.width(), tile.height());
    if (moved.intersects(notch)) return;
    foundation::systemLog("[menubar] room again (tile x=" + format0f(tile.minX()) +
                          ") \u2014 restoring the unread item.");
    emailNotchSuppressed_ = false;
    applyEmailItemVisibility();
    scheduleNotchRecheck();
    return;
  }

  if (emailNotchSuppressed_) return;
  double d = emailWantsVisible_ ? reclaimDistance() : 0;
  ui::Rect moved(tile.minX() + d, tile.minY(), tile.width(), tile.height());
  std::string where = "(x=" + format0f(tile.minX()) + " w=" + format0f(tile.width()) + ", notch [" +
                      format0f(notch.minX()) + ".." + format0f(notch.maxX()) + "])";
  if (d > 0 && !moved.intersects(notch)) {
    foundation::systemLog("[menubar] calendar tile is under the notch " + where +
                          " \u2014 hiding the unread item to reclaim " + format0f(d) + "pt.");
    emailNotchSuppressed_ = true;
    applyEmailItemVisibility();
    scheduleNotchRecheck();
    return;
  }
  foundation::systemLog("[menubar] calendar tile is stuck under the notch " + where +
                        "; reclaiming our own slot would only reach x=" + format0f(moved.minX()) +
                        ". The menu bar is full.");
  notifyTileObscured();
}

void MenuBarController::notifyTileObscured() {
  if (obscuredNotified_) return;
  obscuredNotified_ = true;
  MarquellMenuBarModule::enqueueTileObscured();
}
