/*
 * Implements the view tree. Each view holds strong pointers to its subviews and weak ones to its
 * superview and window, and addSubview and removeFromSuperview keep both directions and the
 * subtree's window pointer in step. A size change in setFrame calls resizeWithOldSuperviewSize on
 * each subview, which calls setFrame again, so autoresizing recurses down the tree. Hit testing,
 * coordinate conversion and the hidden check walk the superview chain or the subview list. Class
 * questions and the key and layer messages go through the runtime class found in the class
 * registry, with C++ handlers as the key-event fallback.
 */
#include "platform/ui/View.h"

#include <algorithm>

#include "platform/ui/ClassRegistry.h"
#include "platform/ui/Window.h"

namespace ui {

View::View(Rect frame) : frame_(frame) {}

View::~View() = default;

RuntimeClass* View::runtimeClass() const {
  auto& registry = ClassRegistry::shared();
  // An unregistered name falls back to "NSView". If that is missing too, the result is null, and
  // isKindOfClass and respondsToSelector then answer false.
  if (auto* cls = registry.classNamed(className())) return cls;
  return registry.classNamed("NSView");
}

bool View::isKindOfClass(const std::string& name) const {
  auto* cls = runtimeClass();
  return cls && cls->isSubclassOf(name);
}

bool View::respondsToSelector(const std::string& selector) const {
  auto* cls = runtimeClass();
  return cls && cls->instancesRespondToSelector(selector);
}

void View::setFrame(const Rect& frame) {
  Size oldSize = frame_.size;
  frame_ = frame;
  // Only a size change autoresizes subviews. A pure move leaves them alone, since their frames are
  // relative to this view.
  if (autoresizesSubviews_ && oldSize != frame.size) {
    // Iterates a copy, because setFrame is virtual and a subview's override may change this view's
    // subviews during the loop.
    auto subs = subviews_;
    for (auto& sub : subs) sub->resizeWithOldSuperviewSize(oldSize);
  }
}

// Spreads the change of the superview's size over the flexible parts of each
// axis (left margin, width, right margin), in proportion to their sizes, as
// the platform does.
void View::resizeWithOldSuperviewSize(Size oldSize) {
  auto parent = superview();
  if (!parent || autoresizingMask_ == ViewNotSizable) return;
  // The parent assigned its frame_ before its setFrame loop called this method, so this is already
  // the new size.
  Size newSize = parent->frame().size;
  auto axis = [](double delta, double oldTotal, double& origin, double& length, bool minFlex, bool sizeFlex,
                 bool maxFlex) {
    if (delta == 0 || (!minFlex && !sizeFlex && !maxFlex)) return;
    double minPart = minFlex ? origin : 0;
    double sizePart = sizeFlex ? length : 0;
    // The old trailing margin, clamped at zero for a view that overhangs its superview.
    double maxPart = maxFlex ? std::max(0.0, oldTotal - origin - length) : 0;
    double sum = minPart + sizePart + maxPart;
    int flexCount = int(minFlex) + int(sizeFlex) + int(maxFlex);
    auto share = [&](bool flex, double part) {
      if (!flex) return 0.0;
      // Example: the superview widens from 100 to 150, and the child has origin 10, width 30 and
      // all three flags. The parts are 10, 30 and 60 (sum 100), so the origin gains 5 and the
      // width gains 15. That gives 15 and 45, leaving a margin of 90. When every flexible part is
      // zero-sized, the delta is split evenly instead.
      return sum > 0 ? delta * part / sum : delta / flexCount;
    };
    double dMin = share(minFlex, minPart);
    double dSize = share(sizeFlex, sizePart);
    // The trailing margin's share is not applied directly; it is whatever remains after origin and
    // length move.
    origin += dMin;
    // Shrinking never makes the length negative, though the origin still moves by its share.
    length = std::max(0.0, length + dSize);
  };
  Rect f = frame_;
  axis(newSize.width - oldSize.width, oldSize.width, f.origin.x, f.size.width, autoresizingMask_ & ViewMinXMargin,
       autoresizingMask_ & ViewWidthSizable, autoresizingMask_ & ViewMaxXMargin);
  axis(newSize.height - oldSize.height, oldSize.height, f.origin.y, f.size.height, autoresizingMask_ & ViewMinYMargin,
       autoresizingMask_ & ViewHeightSizable, autoresizingMask_ & ViewMaxYMargin);
  // Goes through setFrame, so a size change here recurses into this view's own subviews.
  setFrame(f);
}

std::shared_ptr<Window> View::window() const { return window_.lock(); }

void View::addSubview(std::shared_ptr<View> view) { addSubview(std::move(view), WindowOrderingMode::Above, nullptr); }

void View::addSubview(std::shared_ptr<View> view, WindowOrderingMode place, const std::shared_ptr<View>& relativeTo) {
  // Refuses null, the view itself and any ancestor of this view, since adding an ancestor would
  // form a cycle.
  if (!view || view.get() == this || isDescendantOf(*view)) return;
  // Detaching first means adding an existing subview reorders it. If relativeTo is the view
  // itself, it is no longer found afterwards, so the view goes to an end.
  view->removeFromSuperview();
  view->superview_ = weak_from_this();
  auto rel = relativeTo ? std::find(subviews_.begin(), subviews_.end(), relativeTo) : subviews_.end();
  if (rel == subviews_.end()) {
    if (place == WindowOrderingMode::Below)
      subviews_.insert(subviews_.begin(), view);
    else
      subviews_.push_back(view);
  } else {
    // Later subviews are drawn above, so Below inserts before the sibling and Above after it.
    subviews_.insert(place == WindowOrderingMode::Below ? rel : rel + 1, view);
  }
  // Propagates this view's window, possibly null, to the whole added subtree.
  view->setWindow(window());
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  if (!parent) return;
  // Holds a strong reference so the view survives the parent erasing its own; the view must
  // therefore be owned by a shared_ptr.
  auto self = shared_from_this();
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
  superview_.reset();
  setWindow(nullptr);
}

bool View::isDescendantOf(const View& view) const {
  // The walk starts at this view, so a view counts as a descendant of itself.
  for (const View* v = this; v; v = v->superview_.lock().get())
    if (v == &view) return true;
  return false;
}

bool View::isHiddenOrHasHiddenAncestor() const {
  for (const View* v = this; v; v = v->superview_.lock().get())
    if (v->hidden_) return true;
  return false;
}

void View::setWantsLayer(bool wants) {
  // Keeps an existing layer, including one given through setLayer; turning it off drops the layer.
  if (wants && !layer_) layer_ = std::make_shared<Layer>();
  if (!wants) layer_.reset();
}

std::shared_ptr<View> View::hitTest(Point point) {
  if (hidden_ || !frame_.contains(point)) return nullptr;
  // Subview frames are in this view's coordinates, so the point is shifted by this view's origin
  // before recursing.
  Point local{point.x - frame_.minX(), point.y - frame_.minY()};
  auto subs = subviews_;
  // Searches from the last subview, which is drawn on top. A hidden subview's own hitTest answers
  // null, so it is skipped.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (auto hit = (*it)->hitTest(local)) return hit;
  return shared_from_this();
}

namespace {
// The origin of `view` in its window's coordinates (the top of its tree).
Point originInWindow(const View* view) {
  // Example: a view at (10,20) inside a parent at (100,50), itself inside a frame view at (0,0),
  // yields (110,70).
  Point p;
  for (const View* v = view; v; v = v->superview().get()) {
    p.x += v->frame().minX();
    p.y += v->frame().minY();
  }
  return p;
}
}  // namespace

Point View::convertPointFromView(Point point, const View* view) const {
  Point from = view ? originInWindow(view) : Point{};
  Point to = originInWindow(this);
  // Example: the point (5,5) of a view at window origin (110,70), converted into a view at
  // (100,50), becomes (15,25).
  return Point{point.x + from.x - to.x, point.y + from.y - to.y};
}

Point View::convertPointToView(Point point, const View* view) const {
  Point from = originInWindow(this);
  Point to = view ? originInWindow(view) : Point{};
  return Point{point.x + from.x - to.x, point.y + from.y - to.y};
}

Rect View::convertRectToView(const Rect& rect, const View* view) const {
  // Only the origin moves; conversion involves no scaling, so the size is kept.
  return Rect(convertPointToView(rect.origin, view), rect.size);
}

Rect View::convertRectFromView(const Rect& rect, const View* view) const {
  return Rect(convertPointFromView(rect.origin, view), rect.size);
}

void View::registerForDraggedTypes(const std::vector<std::string>& types) {
  for (const auto& t : types)
    if (std::find(draggedTypes_.begin(), draggedTypes_.end(), t) == draggedTypes_.end()) draggedTypes_.push_back(t);
}

foundation::Value View::valueForKey(const std::string& key) const {
  // An empty identifier answers null, which is distinct from the default Value answered for an
  // unknown key.
  if (key == "identifier") return identifier_.empty() ? foundation::Value::null() : foundation::Value(identifier_);
  return foundation::Value();
}

void View::keyDown(const std::shared_ptr<Event>& event) {
  MessageArguments args;
  args.event = event;
  auto* cls = runtimeClass();
  // The message goes through the registry only when the registered class implements it, so
  // replacements there take effect. Otherwise the C++ handler runs, which by default passes the
  // event to the next responder.
  if (cls && cls->instancesRespondToSelector("keyDown:"))
    ClassRegistry::shared().send(*this, "keyDown:", args);
  else
    handleKeyDown(event);
}

void View::keyUp(const std::shared_ptr<Event>& event) {
  MessageArguments args;
  args.event = event;
  auto* cls = runtimeClass();
  if (cls && cls->instancesRespondToSelector("keyUp:"))
    ClassRegistry::shared().send(*this, "keyUp:", args);
  else
    handleKeyUp(event);
}

bool View::wantsUpdateLayer() {
  auto v = ClassRegistry::shared().send(*this, "wantsUpdateLayer");
  // Any reply that is not a boolean falls back to the C++ default.
  return v.isBool() ? v.asBool() : defaultWantsUpdateLayer();
}

bool View::hasKeyDownEventOrKeyUpEvent(const std::string& key) {
  MessageArguments args;
  args.value = foundation::Value(key);
  // A non-boolean reply reads as false.
  return ClassRegistry::shared().send(*this, "hasKeyDownEventOrKeyUpEvent:", args).asBool(false);
}

std::shared_ptr<Responder> View::nextResponder() const {
  // An explicitly set next responder wins; a view without a superview answers null here.
  if (auto explicitNext = Responder::nextResponder()) return explicitNext;
  if (auto parent = superview()) return parent;
  return nullptr;
}

void View::setWindow(const std::shared_ptr<Window>& window) {
  // Compared before assignment. Subviews are updated first, so viewDidMoveToWindow sees the whole
  // subtree in the new window. Each view fires the callback only on its own change.
  bool changed = window_.lock() != window;
  window_ = window;
  for (auto& sub : subviews_) sub->setWindow(window);
  if (changed) viewDidMoveToWindow();
}

}  // namespace ui
