#pragma once
// The view-creation interface JavaScript sees as NativeModules.UIManager:
// createView, updateView, setChildren, manageChildren and removeRootView,
// after React Native's classic interface.
//
// Threading: every method runs on the main queue (the module's method queue),
// and every field below is read and written there only. The root-view
// registry is process-wide and takes its own lock, since a root view may be
// made before any UIManager exists.
//
// Tags: JavaScript chooses view tags; root tags are the ones the host gave its
// root views (1, 11, 21, ...), and a view tag may never take one. A view is
// made through the view manager whose component name is the view name (plus
// the built-in container "RCTView", whose one prop is the string "nativeID");
// its props pass through the manager's
// declared property types: null reaches the setter as none, a value of
// another type is an error that leaves the view untouched, and undeclared
// props are ignored. The prop "style" {left, top, width, height} sets the
// frame, measured from the parent's top left; there is no flexbox layout.
//
// The methods answer nothing, so an error (unknown view name, unknown tag, a
// tag already taken, a wrongly typed prop, a bad index) is one console error
// line naming the method and the tag, and changes nothing.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "reactnative/RCTBridgeModule.h"
#include "reactnative/RCTRootView.h"
#include "reactnative/RCTViewManager.h"

namespace rn {

// The root-view factory registers every root view it makes, before its
// component starts, so JavaScript can find it by its root tag. Held weakly.
void RCTRegisterRootView(const std::shared_ptr<RCTRootView>& rootView);
// The live root view with `rootTag`, or null.
std::shared_ptr<RCTRootView> RCTRootViewForTag(int64_t rootTag);

class RCTUIManager : public RCTBridgeModule {
 public:
  // Views nest at most this deep below their root: the view tree is walked
  // recursively, so a chain built by JavaScript must not exhaust the stack.
  static constexpr size_t kMaxNestingDepth = 1000;

  dispatch::QueuePtr methodQueue() override;

  // Exported to JavaScript.
  void createView(double tag, std::string viewName, double rootTag, std::optional<Object> props);
  void updateView(double tag, std::string viewName, std::optional<Object> props);
  void setChildren(double parentTag, foundation::Array childTags);
  void manageChildren(double parentTag, std::optional<foundation::Array> moveFrom,
                      std::optional<foundation::Array> moveTo, std::optional<foundation::Array> addChildTags,
                      std::optional<foundation::Array> addAtIndices, std::optional<foundation::Array> removeAtIndices);
  void removeRootView(double rootTag);

  // The view JavaScript made with `tag`, or the live root view with that tag.
  std::shared_ptr<ui::View> viewForReactTag(int64_t tag);
  // The tag of a view JavaScript made (or of a root view); none otherwise.
  std::optional<int64_t> reactTagForView(const ui::View& view) const;

  // Where the console error lines go (standard error by default). For tests.
  static void setErrorSinkForTesting(std::function<void(const std::string&)> sink);

 private:
  struct Frame {
    double left = 0, top = 0, width = 0, height = 0;
  };
  struct Node {
    std::shared_ptr<ui::View> view;
    std::string viewName;
    int64_t rootTag = 0;
    bool isRoot = false;
    int64_t parent = 0;              // 0: not attached
    std::vector<int64_t> children;   // in JavaScript's order
    Frame frame;
  };
  // One call's error reporting: method, tag and the first fault.
  struct Call;

  Node* node(int64_t tag);
  Node* rootNode(int64_t rootTag);
  std::shared_ptr<RCTViewManager> managerFor(const std::string& viewName);
  // Checks `props` against the declared types, then sets the frame and props.
  bool applyProps(Call& call, Node& node, const Object& props);
  void layoutFrame(Node& node);
  bool isAncestorOrSelf(int64_t ancestor, int64_t tag);
  // Whether `child`'s subtree fits under `parentTag` within kMaxNestingDepth.
  bool fitsUnder(int64_t parentTag, int64_t child);
  // Puts `child` at `index` among `parent`'s children, in the model and in the view tree.
  void insertChild(int64_t parentTag, int64_t childTag, size_t index);
  void detachChild(int64_t parentTag, int64_t childTag);
  // Forgets `tag` and every descendant JavaScript made, taking them out of the view tree.
  void dropSubtree(int64_t tag);

  std::map<int64_t, Node> nodes_;
  std::set<int64_t> removedRoots_;
  std::map<std::string, std::shared_ptr<RCTViewManager>> managers_;
};

}  // namespace rn
