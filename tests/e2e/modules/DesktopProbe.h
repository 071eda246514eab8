#pragma once
// The desktop probe: a module of the test build of the host only (never of
// build/marquell), which JavaScript sees as NativeModules.DesktopProbe. The
// host runs without a display server, so end-to-end tests reach the desktop
// model through it: it injects events through the application's own dispatch
// and reads windows, views and screens back. It never calls the code under
// test by a shorter road than a user's input would take.
//
// Every method returns a promise and runs on the main queue (all desktop
// state lives there). Bad arguments reject with "INVALID_ARGUMENT"; a window
// id that names no window rejects with "NO_WINDOW".
//
// Methods of this file:
//   windows()                                  -> [{id, title, className, visible, key, main,
//                                                   miniaturized, fullScreen, frame, contentHeight}]
//   injectEvent(windowId, event)               -> {delivered}
//   focus(windowId, kind)                      -> undefined
//   setNativeIdAt(windowId, x, y, w, h, id)    -> undefined
//   setScreens([{frame, visibleFrame?, notch?: {x, width, height}}])  -> undefined
// A window id is a number, stable for the life of the window; null names the
// key window; injectEvent also takes "none", for an event of no window (a key
// press while no window is key). Points are in window coordinates, origin
// bottom left.
//
// Other translation units add methods of their own to the same module; each
// registers only its records, with free functions that take the probe first:
//
//   // DesktopProbe+Example.cpp
//   #include "DesktopProbe.h"
//   namespace {
//   void title(DesktopProbe& probe, rn::Value windowId, rn::RCTPromiseResolveBlock resolve,
//              rn::RCTPromiseRejectBlock reject) {
//     auto window = DesktopProbe::windowForId(windowId, reject);
//     if (!window) return;  // already rejected
//     resolve(window->title());
//   }
//   rn::RCTModuleMethods methods{"DesktopProbe", {rn::RCTMethod("title", &title)}};
//   }  // namespace
//
// The records join the module whatever order the static initialisers run in
// (rn::RCTAddModuleMethods), and run on the main queue like the methods here.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"
#include "reactnative/RCTBridgeModule.h"

class DesktopProbe : public rn::RCTBridgeModule {
 public:
  dispatch::QueuePtr methodQueue() override { return dispatch::mainQueue(); }

  void windows(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void injectEvent(rn::Value windowId, rn::Object event, rn::RCTPromiseResolveBlock resolve,
                   rn::RCTPromiseRejectBlock reject);
  void focus(rn::Value windowId, std::optional<std::string> kind, rn::RCTPromiseResolveBlock resolve,
             rn::RCTPromiseRejectBlock reject);
  void setNativeIdAt(rn::Value windowId, double x, double y, double width, double height, std::string nativeId,
                     rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void setScreens(foundation::Array screens, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);

  // ---- shared with the methods other files add (main queue only) ----

  // The window a JavaScript window id names (null or undefined: the key
  // window). Rejects with "NO_WINDOW" or "INVALID_ARGUMENT" and answers null
  // when there is none.
  static std::shared_ptr<ui::Window> windowForId(const rn::Value& windowId, const rn::RCTPromiseRejectBlock& reject);
  // The window's stable id, given at first sight.
  static int64_t idForWindow(const ui::Window& window);
  // {x, y, width, height}.
  static rn::Value rectValue(const ui::Rect& rect);
  // Reads {x, y, width, height}; none when a field is missing or not a number.
  static std::optional<ui::Rect> rectFrom(const rn::Value& value);
  // Builds an event of the injectEvent form for `window`; answers the
  // problem in `error` instead when the description is malformed.
  static std::shared_ptr<ui::Event> eventFrom(const rn::Object& description, const std::shared_ptr<ui::Window>& window,
                                              std::string& error);
};
