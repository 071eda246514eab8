#pragma once
// A popover: a borderless window holding a content view controller's view,
// shown next to a rectangle of a view (below it for the min-y edge, the
// platform's bottom), with a content size, a behaviour and a delegate.
// A transient popover closes itself on a mouse down (left, right or other)
// outside its window: in another window of the application (seen by a local
// monitor the popover holds while shown, which lets the event go on) or in
// another application (a global monitor). Closing it that way asks the
// delegate's popoverShouldClose first; close() does not. Main thread only.
#include <memory>

#include "platform/ui/EventMonitor.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ui {

enum class PopoverBehavior { ApplicationDefined = 0, Transient = 1, Semitransient = 2 };
enum class RectEdge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 };

class Popover;

class PopoverDelegate {
 public:
  virtual ~PopoverDelegate() = default;
  virtual bool popoverShouldClose(Popover& popover) { return true; }
  virtual void popoverWillShow(Popover& popover) {}
  virtual void popoverDidShow(Popover& popover) {}
  virtual void popoverWillClose(Popover& popover) {}
  virtual void popoverDidClose(Popover& popover) {}
};

// The window a popover shows its content in.
class PopoverWindow : public Window {
 public:
  std::string className() const override { return "_NSPopoverWindow"; }

 private:
  friend class Popover;
  static std::shared_ptr<PopoverWindow> create(Rect frame);
  explicit PopoverWindow(Rect frame) : Window(frame, WindowStyleMaskBorderless) {}
};

class Popover : public std::enable_shared_from_this<Popover> {
 public:
  static std::shared_ptr<Popover> create();
  ~Popover();

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size size);
  std::shared_ptr<ViewController> contentViewController() const { return contentViewController_; }
  void setContentViewController(std::shared_ptr<ViewController> controller);
  PopoverBehavior behavior() const { return behavior_; }
  void setBehavior(PopoverBehavior b) { behavior_ = b; }
  bool animates() const { return animates_; }
  void setAnimates(bool v) { animates_ = v; }
  // Held weakly.
  std::shared_ptr<PopoverDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<PopoverDelegate>& d) { delegate_ = d; }

  // Shows the popover at `rect` of `view` (which must be in a window: a
  // view without one raises ui::Exception). Showing a shown popover moves it.
  void showRelativeToRect(const Rect& rect, const std::shared_ptr<View>& view, RectEdge preferredEdge);
  bool isShown() const { return shown_; }
  void close();
  // Closes when the delegate agrees.
  void performClose();

  // The popover's window; null until first shown.
  std::shared_ptr<Window> window() const { return window_; }
  // Where the popover points from, in screen coordinates, as last shown.
  Rect positioningRectOnScreen() const { return anchor_; }
  RectEdge preferredEdge() const { return edge_; }

 private:
  Popover() = default;
  void installMonitors();
  void removeMonitors();

  Size contentSize_{0, 0};
  std::shared_ptr<ViewController> contentViewController_;
  PopoverBehavior behavior_ = PopoverBehavior::ApplicationDefined;
  bool animates_ = true;
  std::weak_ptr<PopoverDelegate> delegate_;
  std::shared_ptr<PopoverWindow> window_;
  bool shown_ = false;
  Rect anchor_;
  RectEdge edge_ = RectEdge::MinY;
  EventMonitor::Token localMonitor_, globalMonitor_;
};

}  // namespace ui
