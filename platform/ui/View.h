#pragma once
// A view: a rectangle in its superview's coordinates, with subviews, inside
// at most one window. Owned by its superview (or its window, as content view).
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ui/Geometry.h"

namespace ui {

class Window;

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = Rect());
  virtual ~View();

  // The class name that the host's code and the class registry know this view by.
  virtual std::string className() const { return "NSView"; }

  const Rect& frame() const { return frame_; }
  virtual void setFrame(const Rect& frame);
  Rect bounds() const { return Rect(Point{}, frame_.size); }

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  std::shared_ptr<Window> window() const;
  void addSubview(std::shared_ptr<View> view);
  void removeFromSuperview();

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  // Called when the view enters or leaves a window.
  virtual void viewDidMoveToWindow() {}

 protected:
  friend class Window;
  void setWindow(const std::shared_ptr<Window>& window);

 private:
  Rect frame_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::weak_ptr<Window> window_;
  std::string identifier_;
  bool hidden_ = false;
};

}  // namespace ui
