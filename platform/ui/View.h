#pragma once
// A view: a rectangle in its superview's coordinates (origin bottom left),
// with subviews drawn above it in order, inside at most one window. Owned by
// its superview (or its window, as content view). A view is a responder whose
// next responder is its superview (the window, for the view at the top).
// keyDown:, keyUp:, wantsUpdateLayer and hasKeyDownEventOrKeyUpEvent: are
// sent through the class registry, so that replacements made there reach
// every view of the class. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Responder.h"

namespace ui {

class Window;
class RuntimeClass;

enum AutoresizingMask : unsigned {
  ViewNotSizable = 0,
  ViewMinXMargin = 1,
  ViewWidthSizable = 2,
  ViewMaxXMargin = 4,
  ViewMinYMargin = 8,
  ViewHeightSizable = 16,
  ViewMaxYMargin = 32,
};

enum class WindowOrderingMode { Below = -1, Out = 0, Above = 1 };

class View : public Responder, public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = Rect());
  ~View() override;

  // The class name that the host's code and the class registry know this
  // view by. Subclasses registered in the class registry answer their name.
  std::string className() const override { return "NSView"; }
  // The registered class of className(), or of the nearest registered
  // ancestor ("NSView" when the name is not registered).
  RuntimeClass* runtimeClass() const;
  // Whether the registered class is `name` or a subclass of it.
  bool isKindOfClass(const std::string& name) const;
  // Whether the view's class has an instance method for `selector`.
  bool respondsToSelector(const std::string& selector) const;

  const Rect& frame() const { return frame_; }
  // A change of size resizes the subviews by their autoresizing masks.
  virtual void setFrame(const Rect& frame);
  void setFrameOrigin(Point origin) { setFrame(Rect(origin, frame_.size)); }
  void setFrameSize(Size size) { setFrame(Rect(frame_.origin, size)); }
  Rect bounds() const { return Rect(Point{}, frame_.size); }

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  std::shared_ptr<Window> window() const;
  // Adds above all subviews.
  void addSubview(std::shared_ptr<View> view);
  // Above or below `relativeTo`, or above or below all subviews when that is
  // null or not a subview.
  void addSubview(std::shared_ptr<View> view, WindowOrderingMode place, const std::shared_ptr<View>& relativeTo);
  void removeFromSuperview();
  bool isDescendantOf(const View& view) const;

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  // Hidden itself or inside a hidden view.
  bool isHiddenOrHasHiddenAncestor() const;

  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool value) { autoresizesSubviews_ = value; }

  // The layer exists while the view wants one.
  bool wantsLayer() const { return layer_ != nullptr; }
  void setWantsLayer(bool wants);
  std::shared_ptr<Layer> layer() const { return layer_; }
  void setLayer(std::shared_ptr<Layer> layer) { layer_ = std::move(layer); }

  // The deepest visible view under `point` (in the superview's
  // coordinates), searching subviews from the top; nullptr when the point is
  // outside. Overriders answer nullptr to let clicks through to the views
  // beneath.
  virtual std::shared_ptr<View> hitTest(Point point);
  // Coordinate conversion with another view of the same window; a null view
  // means the window's coordinates.
  Point convertPointFromView(Point point, const View* view) const;
  Point convertPointToView(Point point, const View* view) const;
  Rect convertRectToView(const Rect& rect, const View* view) const;
  Rect convertRectFromView(const Rect& rect, const View* view) const;

  // Drag destinations: the pasteboard types this view accepts.
  void registerForDraggedTypes(const std::vector<std::string>& types);
  void unregisterDraggedTypes() { draggedTypes_.clear(); }
  const std::vector<std::string>& registeredDraggedTypes() const { return draggedTypes_; }

  // Key-value reading of the properties that views carry ("identifier";
  // host views add "nativeID", "nativeId" and "reactTag"). Undefined for an
  // unknown key.
  virtual foundation::Value valueForKey(const std::string& key) const;

  // Sent through the class registry.
  void keyDown(const std::shared_ptr<Event>& event) override;
  void keyUp(const std::shared_ptr<Event>& event) override;
  bool wantsUpdateLayer();
  // False when the class has no such method.
  bool hasKeyDownEventOrKeyUpEvent(const std::string& key);

  // The NSView implementations in the registry end here: unhandled keys go
  // to the next responder. C++ subclasses override these.
  virtual void handleKeyDown(const std::shared_ptr<Event>& event) { Responder::keyDown(event); }
  virtual void handleKeyUp(const std::shared_ptr<Event>& event) { Responder::keyUp(event); }
  virtual bool defaultWantsUpdateLayer() const { return false; }

  std::shared_ptr<Responder> nextResponder() const override;

  // Called when the view enters or leaves a window.
  virtual void viewDidMoveToWindow() {}

 protected:
  friend class Window;
  void setWindow(const std::shared_ptr<Window>& window);
  // Resizes this view for its superview's size change by the mask.
  void resizeWithOldSuperviewSize(Size oldSize);

 private:
  Rect frame_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::weak_ptr<Window> window_;
  std::string identifier_;
  bool hidden_ = false;
  unsigned autoresizingMask_ = ViewNotSizable;
  bool autoresizesSubviews_ = true;
  std::shared_ptr<Layer> layer_;
  std::vector<std::string> draggedTypes_;
};

}  // namespace ui
