/*
 * Implements the UIManager bridge module. JavaScript's view commands are applied to a model of
 * nodes keyed by tag, each holding its platform view, view name, root, parent and ordered
 * children. insertChild, detachChild and dropSubtree keep the platform view tree in step with that
 * model. Root views live in a process-wide registry under its own lock; they are looked up by tag,
 * and each becomes a root node lazily on first use. Exported methods check their tags, names and
 * indices before changing anything, and report a fault as one console line built by Call.
 */
#include "reactnative/RCTUIManager.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>

#include "platform/dispatch/Queue.h"
#include "reactnative/JSRuntimeImpl.h"
#include "reactnative/RCTView.h"

namespace rn {

namespace {

// ---- root views by tag ----

struct RootRegistry {
  // Held for every read and write of roots.
  std::mutex mutex;
  // Every root tag ever given out stays here, so no view tag can take it.
  std::map<int64_t, std::weak_ptr<RCTRootView>> roots;
};
RootRegistry& rootRegistry() {
  // Allocated once and never destroyed, so the registry stays usable even from code that runs
  // while statics are being torn down.
  static auto* r = new RootRegistry;
  return *r;
}

// True for any tag ever registered, even after its view is gone, because entries are never erased;
// createView relies on this to keep view tags off root tags.
bool isRootTag(int64_t tag) {
  auto& r = rootRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.roots.count(tag) != 0;
}

// ---- console errors ----

std::mutex gSinkMutex;
std::function<void(const std::string&)>& errorSink() {
  // Never destroyed, like the root registry, so late error lines still find it.
  static auto* sink = new std::function<void(const std::string&)>;
  return *sink;
}

// The lock covers only the test sink; without one, the line goes to standard error after the lock
// is released.
void writeConsoleError(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    if (errorSink()) {
      errorSink()(text);
      return;
    }
  }
  writeConsole(STDERR_FILENO, text);
}

// JavaScript numbers that name a tag or an index: whole, and small enough to
// hold exactly.
constexpr double kMaxExactInteger = 9007199254740991.0;

// Accepts only finite whole numbers from min up to 2^53-1; e.g. wholeNumber(3.0, 1) gives 3, while
// 0, 2.5, NaN or 1e20 give none, so the cast to int64_t cannot overflow.
std::optional<int64_t> wholeNumber(double n, double min) {
  if (!std::isfinite(n) || n != std::floor(n) || n < min || n > kMaxExactInteger) return std::nullopt;
  return static_cast<int64_t>(n);
}

// Uses the stream's default formatting, so a tag of 1e20 is reported as "1e+20" and infinity as
// "inf".
std::string numberText(double n) {
  std::ostringstream out;
  out << n;
  return out.str();
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Whether `value` is of a declared property type (names as view managers declare them).
bool matchesPropType(const std::string& type, const Value& value) {
  if (type == "NSString") return value.isString();
  if (type == "NSNumber" || type == "double" || type == "CGFloat" || type == "float" || type == "NSInteger" ||
      type == "int")
    return value.isNumber();
  if (type == "BOOL") return value.isBool();
  if (type == "NSDictionary") return value.isObject();
  if (type == "NSArray") return value.isArray();
  // Types not listed here are not checked, so any value passes for them.
  return true;
}

const char* propTypeName(const std::string& type) {
  if (type == "NSString") return "a string";
  if (type == "BOOL") return "a boolean";
  if (type == "NSDictionary") return "an object";
  if (type == "NSArray") return "an array";
  // Only used after matchesPropType failed, so every type reaching this line is one of its number
  // types.
  return "a number";
}

// The plain container view JavaScript builds its trees from.
class RCTViewContainerManager : public RCTViewManager {
 public:
  // Each call makes a fresh RCTView; createView calls it once per new tag.
  std::shared_ptr<ui::View> view() override { return std::make_shared<RCTView>(); }
};

// "nativeID" is how JavaScript names a view for native code to find (a
// swipe row, for one); null clears it.
RCTViewManagerRegistrar<RCTViewContainerManager> containerRegistrar{
    "RCTViewManager", "RCTView",
    {RCTPropConfig{"nativeID", "NSString", [](ui::View& view, const Value& value) {
       // Views that are not RCTHostView ignore the prop.
       if (auto* hostView = dynamic_cast<RCTHostView*>(&view)) hostView->setNativeID(value.asString());
     }}}};

// Registers RCTUIManager under the JavaScript name UIManager with its five exported methods.
RCTModuleRegistrar<RCTUIManager> registrar{
    "RCTUIManager", "UIManager", false,
    {RCTMethod("createView", &RCTUIManager::createView), RCTMethod("updateView", &RCTUIManager::updateView),
     RCTMethod("setChildren", &RCTUIManager::setChildren),
     RCTMethod("manageChildren", &RCTUIManager::manageChildren),
     RCTMethod("removeRootView", &RCTUIManager::removeRootView)}};

}  // namespace

// Null is ignored; a second view with the same tag replaces the entry. Only a weak reference is
// kept, so the registry never keeps a view alive.
void RCTRegisterRootView(const std::shared_ptr<RCTRootView>& rootView) {
  if (!rootView) return;
  auto& r = rootRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.roots[rootView->rootTag()] = rootView;
}

// Null both for a tag never registered and for one whose view has been destroyed.
std::shared_ptr<RCTRootView> RCTRootViewForTag(int64_t rootTag) {
  auto& r = rootRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.roots.find(rootTag);
  return it == r.roots.end() ? nullptr : it->second.lock();
}

// One exported call: what it reports names the method and the tag it was given.
struct RCTUIManager::Call {
  const char* method;
  std::string tag;
  // E.g. "UIManager.createView (tag 5): the tag is already taken".
  void fail(const std::string& message) const {
    writeConsoleError("UIManager." + std::string(method) + " (tag " + tag + "): " + message);
  }
};

// Exported calls therefore run on the main queue.
dispatch::QueuePtr RCTUIManager::methodQueue() { return dispatch::mainQueue(); }

void RCTUIManager::setErrorSinkForTesting(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  errorSink() = std::move(sink);
}

RCTUIManager::Node* RCTUIManager::rootNode(int64_t rootTag) {
  // Once a root is removed its tag is never served again, even while its root view is still alive.
  if (removedRoots_.count(rootTag)) return nullptr;
  auto view = RCTRootViewForTag(rootTag);
  auto it = nodes_.find(rootTag);
  if (!view) {
    // The root view is gone (its window closed): nothing can be added to it.
    if (it != nodes_.end() && it->second.isRoot) nodes_.erase(it);
    return nullptr;
  }
  // An existing entry under this tag is used only if it is a root node.
  if (it != nodes_.end()) return it->second.isRoot ? &it->second : nullptr;
  Node root;
  root.view = view;
  root.viewName = "RCTRootView";
  root.rootTag = rootTag;
  root.isRoot = true;
  // The returned pointer stays valid while other tags are added, since std::map does not move its
  // elements; erasing this tag invalidates it.
  return &nodes_.emplace(rootTag, std::move(root)).first->second;
}

// Non-root nodes come back directly; any other tag is tried as a root tag, so a root entry is
// rechecked against the registry each time.
RCTUIManager::Node* RCTUIManager::node(int64_t tag) {
  auto it = nodes_.find(tag);
  if (it != nodes_.end() && !it->second.isRoot) return &it->second;
  return rootNode(tag);
}

// Caches one manager per view name. The first use looks up the module class, which must be a view
// manager whose instance really is an RCTViewManager, and tells it its JavaScript name. A failed
// lookup is not cached and is retried on the next call.
std::shared_ptr<RCTViewManager> RCTUIManager::managerFor(const std::string& viewName) {
  auto it = managers_.find(viewName);
  if (it != managers_.end()) return it->second;
  const RCTModuleClass* cls = RCTFindModuleClass(viewName);
  if (!cls || !cls->isViewManager) return nullptr;
  auto manager = std::dynamic_pointer_cast<RCTViewManager>(cls->create());
  if (!manager) return nullptr;
  manager->setJsModuleName(viewName);
  managers_.emplace(viewName, manager);
  return manager;
}

// Returns false after reporting the first fault; createView and updateView ignore the result.
bool RCTUIManager::applyProps(Call& call, Node& node, const Object& props) {
  static const char* const kFrameKeys[] = {"left", "top", "width", "height"};
  const auto* declared = RCTFindViewProps(node.viewName);
  // Linear search through the view's declared props; with none declared every prop except style is
  // ignored.
  auto declaration = [&](const std::string& name) -> const RCTPropConfig* {
    if (!declared) return nullptr;
    for (const auto& p : *declared)
      if (p.name == name) return &p;
    return nullptr;
  };

  // Every value is checked before anything is set, so a bad one changes nothing.
  for (const auto& [name, value] : props) {
    // style is checked for every view, whatever it declares; only its four frame keys are looked
    // at and other style keys pass unchecked.
    if (name == "style") {
      if (value.isNullish()) continue;
      if (!value.isObject()) {
        call.fail("prop \"style\" must be an object, got " + std::string(Value::typeName(value.type())));
        return false;
      }
      for (const char* key : kFrameKeys) {
        const Value& v = value[key];
        // Null or undefined keys are allowed; e.g. {width: Infinity} fails with "must be a finite
        // number, got inf".
        if (v.isNullish() || (v.isNumber() && std::isfinite(v.asNumber()))) continue;
        call.fail("style \"" + std::string(key) + "\" must be a finite number, got " +
                  (v.isNumber() ? numberText(v.asNumber()) : std::string(Value::typeName(v.type()))));
        return false;
      }
      continue;
    }
    const RCTPropConfig* prop = declaration(name);
    // Undeclared props and null or undefined values pass; only a declared prop of the wrong type
    // stops the call.
    if (!prop || value.isNullish() || matchesPropType(prop->type, value)) continue;
    call.fail("prop " + quoted(name) + " of " + quoted(node.viewName) + " must be " + propTypeName(prop->type) +
              ", got " + Value::typeName(value.type()));
    return false;
  }

  for (const auto& [name, value] : props) {
    if (name == "style") {
      if (value.isNullish()) continue;
      double* fields[] = {&node.frame.left, &node.frame.top, &node.frame.width, &node.frame.height};
      for (size_t i = 0; i < 4; ++i) {
        // Only keys present in style change the frame: an absent key keeps its last value, while a
        // key set to null becomes 0. E.g. {left: -5, width: -5} gives left -5 and width 0.
        const Value* v = value.asObject().find(kFrameKeys[i]);
        if (!v) continue;
        double n = v->isNumber() ? v->asNumber() : 0;
        // Sizes below zero mean no size, as a layout engine clamps them.
        *fields[i] = i >= 2 ? std::max(0.0, n) : n;
      }
      // Relays out after each style prop so the view follows the new model frame.
      layoutFrame(node);
      continue;
    }
    // undefined reaches setters as null, so a setter sees null for both.
    if (const RCTPropConfig* prop = declaration(name)) prop->set(*node.view, value.isUndefined() ? Value::null() : value);
  }
  return true;
}

void RCTUIManager::layoutFrame(Node& node) {
  // Roots keep the frame they were made with; without a known parent, the parent height counts as
  // 0.
  if (node.isRoot) return;
  double parentHeight = 0;
  if (node.parent) {
    auto it = nodes_.find(node.parent);
    if (it != nodes_.end()) parentHeight = it->second.view->frame().height();
  }
  // Views are placed from their parent's top left; the view tree's origin is
  // at the bottom left.
  const Frame& f = node.frame;
  // E.g. parent height 720, top 20 and height 100 give a y of 600.
  node.view->setFrame(ui::Rect(f.left, parentHeight - f.top - f.height, f.width, f.height));
}

// Walks parent links up from tag, stopping at 0 (unattached, or a root) or at a tag with no node.
bool RCTUIManager::isAncestorOrSelf(int64_t ancestor, int64_t tag) {
  for (int64_t t = tag; t != 0;) {
    if (t == ancestor) return true;
    auto it = nodes_.find(t);
    if (it == nodes_.end()) return false;
    t = it->second.parent;
  }
  return false;
}

// depth counts parentTag and each non-root ancestor above it, so a root parent gives 0. The
// child's subtree is then walked with an explicit stack, a leaf having height 1, and the call
// fails once depth plus any level reached exceeds kMaxNestingDepth.
bool RCTUIManager::fitsUnder(int64_t parentTag, int64_t child) {
  size_t depth = 0;
  for (int64_t t = parentTag; t != 0; ++depth) {
    auto it = nodes_.find(t);
    if (it == nodes_.end() || it->second.isRoot) break;
    t = it->second.parent;
  }
  // The child's own height, walked without recursion.
  size_t height = 0;
  std::vector<std::pair<int64_t, size_t>> pending{{child, 1}};
  while (!pending.empty()) {
    auto [tag, level] = pending.back();
    pending.pop_back();
    height = std::max(height, level);
    // Checked as levels are reached, so an over-deep subtree ends the walk early.
    if (depth + height > kMaxNestingDepth) return false;
    auto it = nodes_.find(tag);
    if (it == nodes_.end()) continue;
    for (int64_t c : it->second.children) pending.emplace_back(c, level + 1);
  }
  return true;
}

// The child must have no parent yet; an index past the end appends.
void RCTUIManager::insertChild(int64_t parentTag, int64_t childTag, size_t index) {
  Node& parent = nodes_.at(parentTag);
  Node& child = nodes_.at(childTag);
  index = std::min(index, parent.children.size());
  parent.children.insert(parent.children.begin() + static_cast<ptrdiff_t>(index), childTag);
  child.parent = parentTag;
  // JavaScript's views sit below any view the host added itself (the drop
  // overlay stays on top), in JavaScript's order among themselves.
  if (index + 1 < parent.children.size()) {
    // Placed just below its next sibling in JavaScript's order; e.g. inserting B at 1 among [A, C]
    // puts B directly below C.
    parent.view->addSubview(child.view, ui::WindowOrderingMode::Below, nodes_.at(parent.children[index + 1]).view);
  } else if (index > 0) {
    // Last of several: placed just above the previous sibling, which keeps it under any view the
    // host added above.
    parent.view->addSubview(child.view, ui::WindowOrderingMode::Above, nodes_.at(parent.children[index - 1]).view);
  } else {
    // Only child: placed below every view already in the parent view.
    parent.view->addSubview(child.view, ui::WindowOrderingMode::Below, nullptr);
  }
  // Laid out after parent is set, so layoutFrame can read the parent's height.
  layoutFrame(child);
}

// Only unlinks: the child keeps its node and subtree, so it can be attached again, as
// manageChildren's moves do.
void RCTUIManager::detachChild(int64_t parentTag, int64_t childTag) {
  std::erase(nodes_.at(parentTag).children, childTag);
  auto it = nodes_.find(childTag);
  if (it == nodes_.end()) return;
  it->second.parent = 0;
  it->second.view->removeFromSuperview();
}

// Drops children first, then the node itself; the parent's children list is not touched here, so
// callers detach the tag first when it has a parent.
void RCTUIManager::dropSubtree(int64_t tag) {
  auto it = nodes_.find(tag);
  if (it == nodes_.end()) return;
  std::vector<int64_t> children = it->second.children;
  for (int64_t child : children) dropSubtree(child);
  it = nodes_.find(tag);
  if (it == nodes_.end()) return;
  it->second.view->removeFromSuperview();
  nodes_.erase(it);
}

void RCTUIManager::createView(double tagNumber, std::string viewName, double rootTagNumber,
                              std::optional<Object> props) {
  Call call{"createView", numberText(tagNumber)};
  // Tags start at 1, since 0 stands for unattached in Node::parent.
  auto tag = wholeNumber(tagNumber, 1);
  if (!tag) return call.fail("not a valid view tag");
  // A tag in use by a node, or ever given to a root view, is refused.
  if (nodes_.count(*tag) || isRootTag(*tag)) return call.fail("the tag is already taken");
  auto rootTag = wholeNumber(rootTagNumber, 1);
  // rootNode also refuses roots already removed or whose view is gone.
  if (!rootTag || !rootNode(*rootTag)) return call.fail("unknown root tag " + numberText(rootTagNumber));
  auto manager = managerFor(viewName);
  if (!manager) return call.fail("unknown view name " + quoted(viewName));
  auto view = manager->view();
  if (!view) return call.fail("the view manager of " + quoted(viewName) + " made no view");

  // Tags above INT32_MAX are kept in the model but not set on the view, whose reactTag is an int.
  if (auto* hostView = dynamic_cast<RCTHostView*>(view.get()); hostView && *tag <= INT32_MAX)
    hostView->setReactTag(static_cast<int>(*tag));
  view->setAutoresizingMask(ui::ViewMinYMargin);  // keeps its distance to the parent's top
  Node node;
  node.view = std::move(view);
  node.viewName = std::move(viewName);
  node.rootTag = *rootTag;
  // The node is added before props are applied, so a bad prop still leaves the view made,
  // unattached, under its tag.
  Node& made = nodes_.emplace(*tag, std::move(node)).first->second;
  // A bad prop leaves the view as its manager made it.
  if (props) applyProps(call, made, *props);
}

// Rejects root tags; an empty view name skips the name check.
void RCTUIManager::updateView(double tagNumber, std::string viewName, std::optional<Object> props) {
  Call call{"updateView", numberText(tagNumber)};
  auto tag = wholeNumber(tagNumber, 1);
  auto it = tag ? nodes_.find(*tag) : nodes_.end();
  if (it == nodes_.end() || it->second.isRoot) return call.fail("unknown view tag");
  if (!viewName.empty() && viewName != it->second.viewName)
    return call.fail("the view is a " + quoted(it->second.viewName) + ", not a " + quoted(viewName));
  if (props) applyProps(call, it->second, *props);
}

void RCTUIManager::setChildren(double parentTagNumber, foundation::Array childTags) {
  Call call{"setChildren", numberText(parentTagNumber)};
  auto parentTag = wholeNumber(parentTagNumber, 1);
  // node() also accepts a root tag, making the root node on first use.
  Node* parent = parentTag ? node(*parentTag) : nullptr;
  if (!parent) return call.fail("unknown view tag");

  std::vector<int64_t> tags;
  for (const auto& v : childTags) {
    auto t = v.isNumber() ? wholeNumber(v.asNumber(), 1) : std::nullopt;
    auto it = t ? nodes_.find(*t) : nodes_.end();
    std::string name = v.isNumber() ? numberText(v.asNumber()) : Value::typeName(v.type());
    if (it == nodes_.end() || it->second.isRoot) return call.fail("unknown child tag " + name);
    if (std::find(tags.begin(), tags.end(), *t) != tags.end()) return call.fail("child tag " + name + " given twice");
    // E.g. making A a child of its own descendant B is refused, since A is an ancestor of B.
    if (isAncestorOrSelf(*t, *parentTag)) return call.fail("child tag " + name + " would contain its own parent");
    // A child may already belong to this same parent; it is then detached and reattached at its
    // new place.
    if (it->second.parent != 0 && it->second.parent != *parentTag)
      return call.fail("child tag " + name + " already has a parent");
    if (!fitsUnder(*parentTag, *t))
      return call.fail("child tag " + name + " would nest views deeper than " + std::to_string(kMaxNestingDepth) +
                       " levels");
    tags.push_back(*t);
  }

  // Old children missing from the new list are only detached, not dropped, so their nodes remain
  // as unattached views.
  std::vector<int64_t> old = parent->children;
  for (int64_t t : old) detachChild(*parentTag, t);
  // Inserting at 0, 1, 2 and so on makes each insert an append.
  for (size_t i = 0; i < tags.size(); ++i) insertChild(*parentTag, tags[i], i);
}

// Applies a batched child edit: indices in moveFrom and removeAtIndices refer to the child list as
// it is on entry, those in moveTo and addAtIndices to the final list.
void RCTUIManager::manageChildren(double parentTagNumber, std::optional<foundation::Array> moveFromArg,
                                  std::optional<foundation::Array> moveToArg,
                                  std::optional<foundation::Array> addChildTagsArg,
                                  std::optional<foundation::Array> addAtIndicesArg,
                                  std::optional<foundation::Array> removeAtIndicesArg) {
  Call call{"manageChildren", numberText(parentTagNumber)};
  auto parentTag = wholeNumber(parentTagNumber, 1);
  Node* parent = parentTag ? node(*parentTag) : nullptr;
  if (!parent) return call.fail("unknown view tag");

  std::string fault;
  // Parses one list (absent means empty), min being 1 for tags and 0 for indices; only the first
  // bad element across all five lists is recorded.
  auto numbers = [&](const std::optional<foundation::Array>& list, const char* what, double min) {
    std::vector<int64_t> out;
    if (!list) return out;
    for (const auto& v : *list) {
      auto n = v.isNumber() ? wholeNumber(v.asNumber(), min) : std::nullopt;
      if (!n) {
        if (fault.empty())
          fault = std::string(what) + " holds " +
                  (v.isNumber() ? numberText(v.asNumber()) : std::string(Value::typeName(v.type())));
        // Stops this list at its first bad element; fault is then set and the call fails before
        // any change.
        return out;
      }
      out.push_back(*n);
    }
    return out;
  };
  auto moveFrom = numbers(moveFromArg, "moveFrom", 0);
  auto moveTo = numbers(moveToArg, "moveTo", 0);
  auto addTags = numbers(addChildTagsArg, "addChildTags", 1);
  auto addAt = numbers(addAtIndicesArg, "addAtIndices", 0);
  auto removeAt = numbers(removeAtIndicesArg, "removeAtIndices", 0);
  if (!fault.empty()) return call.fail(fault);
  if (moveFrom.size() != moveTo.size()) return call.fail("moveFrom and moveTo differ in length");
  if (addTags.size() != addAt.size()) return call.fail("addChildTags and addAtIndices differ in length");

  // Copied so that indices keep their entry meaning while children changes below.
  const std::vector<int64_t> current = parent->children;
  std::vector<int64_t> taken;  // indices leaving their place
  // Each entry index may leave its place once, through a move or a removal but not both.
  for (const auto* list : {&moveFrom, &removeAt}) {
    for (int64_t i : *list) {
      if (i >= static_cast<int64_t>(current.size())) return call.fail("index " + std::to_string(i) + " is out of range");
      if (std::find(taken.begin(), taken.end(), i) != taken.end())
        return call.fail("index " + std::to_string(i) + " is given twice");
      taken.push_back(i);
    }
  }
  for (size_t k = 0; k < addTags.size(); ++k) {
    int64_t t = addTags[k];
    auto it = nodes_.find(t);
    std::string name = std::to_string(t);
    if (it == nodes_.end() || it->second.isRoot) return call.fail("unknown child tag " + name);
    if (isAncestorOrSelf(t, *parentTag)) return call.fail("child tag " + name + " would contain its own parent");
    // Unlike setChildren, an added tag must be unattached, even to this same parent.
    if (it->second.parent != 0) return call.fail("child tag " + name + " already has a parent");
    if (std::count(addTags.begin(), addTags.end(), t) > 1) return call.fail("child tag " + name + " given twice");
    if (!fitsUnder(*parentTag, t))
      return call.fail("child tag " + name + " would nest views deeper than " + std::to_string(kMaxNestingDepth) +
                       " levels");
  }
  // Moves do not change the count; e.g. 4 children, 1 removed and 2 added give 5.
  const int64_t finalCount = static_cast<int64_t>(current.size() - removeAt.size() + addTags.size());
  std::vector<std::pair<int64_t, int64_t>> inserts;  // destination index, tag
  // A move carries the tag found at its entry index.
  for (size_t k = 0; k < moveTo.size(); ++k) inserts.emplace_back(moveTo[k], current[moveFrom[k]]);
  for (size_t k = 0; k < addTags.size(); ++k) inserts.emplace_back(addAt[k], addTags[k]);
  // Sorted by destination, so inserting in ascending order lands each tag at its exact final
  // index; e.g. [A, B, C] with index 0 removed and D added at 2 becomes [B, C, D].
  std::sort(inserts.begin(), inserts.end());
  for (size_t k = 0; k < inserts.size(); ++k) {
    // With a final count of 5, index 5 is refused.
    if (inserts[k].first >= finalCount) return call.fail("index " + std::to_string(inserts[k].first) + " is out of range");
    if (k > 0 && inserts[k].first == inserts[k - 1].first)
      return call.fail("index " + std::to_string(inserts[k].first) + " is given twice");
  }

  std::vector<int64_t> removed;
  for (int64_t i : removeAt) removed.push_back(current[i]);
  // Moved and removed children are all detached before any insert, so the kept ones close up in
  // their old order.
  for (int64_t i : taken) detachChild(*parentTag, current[i]);
  for (const auto& [index, tag] : inserts) insertChild(*parentTag, tag, static_cast<size_t>(index));
  // Removed children are dropped with their subtrees only after all inserts.
  for (int64_t tag : removed) dropSubtree(tag);
}

// Tears down every view made for this root, attached or not, then retires the root tag.
void RCTUIManager::removeRootView(double rootTagNumber) {
  Call call{"removeRootView", numberText(rootTagNumber)};
  auto rootTag = wholeNumber(rootTagNumber, 1);
  Node* root = rootTag ? rootNode(*rootTag) : nullptr;
  if (!root) return call.fail("unknown root tag");
  // Copied because detachChild erases from root->children during the loop.
  std::vector<int64_t> children = root->children;
  for (int64_t child : children) {
    detachChild(*rootTag, child);
    dropSubtree(child);
  }
  // Views made for this root and never attached go too.
  std::vector<int64_t> strays;
  for (const auto& [tag, n] : nodes_)
    if (!n.isRoot && n.rootTag == *rootTag && n.parent == 0) strays.push_back(tag);
  for (int64_t tag : strays) dropSubtree(tag);
  // The tag stays in removedRoots_, so rootNode never revives it, and in the root registry, so no
  // view tag can take it.
  nodes_.erase(*rootTag);
  removedRoots_.insert(*rootTag);
}

// Goes through node(), so a root tag yields the root view and makes its node if needed.
std::shared_ptr<ui::View> RCTUIManager::viewForReactTag(int64_t tag) {
  Node* n = node(tag);
  return n ? n->view : nullptr;
}

// Scans every node; a root view without a node yet is still recognised through the registry unless
// its root was removed.
std::optional<int64_t> RCTUIManager::reactTagForView(const ui::View& view) const {
  for (const auto& [tag, n] : nodes_)
    if (n.view.get() == &view) return tag;
  if (const auto* root = dynamic_cast<const RCTRootView*>(&view)) {
    if (!removedRoots_.count(root->rootTag()) && RCTRootViewForTag(root->rootTag()).get() == root)
      return root->rootTag();
  }
  return std::nullopt;
}

}  // namespace rn
