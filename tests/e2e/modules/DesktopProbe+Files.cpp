// The desktop probe's file methods: drags of files and of text onto a window,
// the answer of the next save or open panel, the view tree under a root view,
// and a view drawn to a PNG. Each injects or reads through the same surfaces
// a user and the window server would; nothing shortcuts the code under test.
// Every method does its work on the main thread.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DesktopProbe.h"
#include "MQPdfKitView.h"
#include "platform/ui/Application.h"
#include "platform/ui/DraggingSession.h"
#include "platform/ui/Exception.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/PortalPanelDriver.h"
#include "platform/ui/SavePanel.h"
#include "platform/ui/ViewDrawing.h"
#include "platform/ui/Window.h"
#include "reactnative/RCTHost.h"
#include "reactnative/RCTModuleRegistry.h"
#include "reactnative/RCTUIManager.h"

namespace {

using foundation::Value;

// Answers the next save or open panel as the probe was told, once; other
// panels go to the portal driver, as they would without the probe.
class ProbePanelDriver : public ui::PanelDriver {
 public:
  static std::shared_ptr<ProbePanelDriver> shared() {
    static auto* driver = new std::shared_ptr<ProbePanelDriver>(std::make_shared<ProbePanelDriver>());
    return *driver;
  }
  void setAnswer(const std::string& kind, Value answer) {
    (kind == "save" ? save_ : open_) = std::move(answer);
  }
  ui::PanelChoice runSavePanel(ui::SavePanel& panel) override {
    if (!save_) return fallback_.runSavePanel(panel);
    return take(save_);
  }
  ui::PanelChoice runOpenPanel(ui::OpenPanel& panel) override {
    if (!open_) return fallback_.runOpenPanel(panel);
    return take(open_);
  }

 private:
  static ui::PanelChoice take(std::optional<Value>& slot) {
    Value answer = std::move(*slot);
    slot.reset();
    if (answer.isNull()) return ui::PanelChoice::cancel();
    if (answer.isString()) return ui::PanelChoice::ok({answer.asString()});
    if (answer.isArray()) {
      std::vector<std::string> urls;
      for (const auto& v : answer.asArray())
        if (v.isString()) urls.push_back(v.asString());
      return ui::PanelChoice::ok(std::move(urls));
    }
    const Value& reason = answer["throw"];
    throw ui::Exception(ui::kInternalInconsistencyException,
                        reason.isString() ? std::optional<std::string>(reason.asString()) : std::nullopt);
  }
  std::optional<Value> save_, open_;
  ui::PortalPanelDriver fallback_;
};

std::shared_ptr<rn::RCTUIManager> uiManager() {
  auto host = rn::RCTHost::current();
  if (!host) return nullptr;
  return std::dynamic_pointer_cast<rn::RCTUIManager>(host->runtime()->modules().existingModule("UIManager"));
}

Value treeOf(const std::shared_ptr<ui::View>& view, const std::shared_ptr<rn::RCTUIManager>& manager) {
  auto tag = manager ? manager->reactTagForView(*view) : std::nullopt;
  if (!tag)
    if (auto* root = dynamic_cast<rn::RCTRootView*>(view.get())) tag = root->rootTag();
  const ui::Rect& f = view->frame();
  foundation::Object node;
  node.append("tag", tag ? Value(double(*tag)) : Value::null());
  node.append("className", view->className());
  node.append("frame", Value::object({{"x", f.minX()}, {"y", f.minY()}, {"width", f.width()}, {"height", f.height()}}));
  if (auto* pdf = dynamic_cast<MQPdfKitView*>(view.get())) {
    auto doc = pdf->pdfView()->document();
    node.append("pdf", Value::object({{"pageCount", doc ? doc->pageCount() : 0}, {"documentLoaded", doc != nullptr}}));
  }
  Value::Array children;
  for (const auto& sub : view->subviews()) children.push_back(treeOf(sub, manager));
  node.append("children", Value(std::move(children)));
  return Value(std::move(node));
}

}  // namespace

// The view tree under the root view with `rootTag`; null when there is none.
Value MQProbeViews(double rootTag) {
  auto root = rn::RCTRootViewForTag(static_cast<int64_t>(rootTag));
  if (!root) return Value::null();
  return treeOf(root, uiManager());
}

// Writes the view JavaScript made with `tag` (or a root view) as drawn; false when there is none.
bool MQProbeWriteViewPNG(double tag, const std::string& path) {
  std::shared_ptr<ui::View> view;
  if (auto manager = uiManager()) view = manager->viewForReactTag(static_cast<int64_t>(tag));
  if (!view) view = rn::RCTRootViewForTag(static_cast<int64_t>(tag));
  if (!view) return false;
  auto bitmap = ui::renderView(*view);
  return bitmap && bitmap->writePNG(path);
}

void MQProbeSetPanelAnswer(const std::string& kind, Value answer) {
  auto driver = ProbePanelDriver::shared();
  driver->setAnswer(kind, std::move(answer));
  ui::PanelDriver::setCurrent(driver);
}

// A drag onto `window` at (x, y) in window coordinates (origin bottom left).
// Files: enters, moves a point and drops. Text: enters and leaves.
bool MQProbeDragFiles(const std::shared_ptr<ui::Window>& window, const std::vector<std::string>& paths, double x,
                      double y) {
  if (!window) return false;
  auto drag = ui::DraggingSession::withFiles(window, paths);
  drag->moveTo(ui::Point{x, y});
  drag->moveTo(ui::Point{x + 1, y});
  drag->moveTo(ui::Point{x, y});
  return drag->drop();
}

void MQProbeDragText(const std::shared_ptr<ui::Window>& window, const std::string& text, double x, double y) {
  if (!window) return;
  auto board = ui::Pasteboard::withUniqueName();
  board->writeItems({ui::PasteboardItem(ui::kPasteboardTypeString, text)});
  auto drag = std::make_shared<ui::DraggingSession>(window, board);
  drag->moveTo(ui::Point{x, y});
  drag->leave();
}

namespace {

void dragFiles(DesktopProbe&, rn::Value windowId, foundation::Array paths, double x, double y,
               rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
  auto window = DesktopProbe::windowForId(windowId, reject);
  if (!window) return;  // already rejected
  std::vector<std::string> files;
  for (const auto& path : paths) {
    if (!path.isString()) return reject("INVALID_ARGUMENT", "paths must be strings", std::nullopt);
    files.push_back(path.asString());
  }
  resolve(Value::object({{"dropped", MQProbeDragFiles(window, files, x, y)}}));
}

void dragText(DesktopProbe&, rn::Value windowId, std::string text, double x, double y,
              rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
  auto window = DesktopProbe::windowForId(windowId, reject);
  if (!window) return;
  MQProbeDragText(window, text, x, y);
  resolve(Value());
}

void setPanelAnswer(DesktopProbe&, std::string kind, rn::Value answer, rn::RCTPromiseResolveBlock resolve,
                    rn::RCTPromiseRejectBlock reject) {
  if (kind != "save" && kind != "open")
    return reject("INVALID_ARGUMENT", "kind must be \"save\" or \"open\"", std::nullopt);
  if (!answer.isNull() && !answer.isString() && !answer.isArray() && !(answer.isObject() && answer.asObject().contains("throw")))
    return reject("INVALID_ARGUMENT", "answer must be null, a path, an array of paths or {throw}", std::nullopt);
  MQProbeSetPanelAnswer(kind, std::move(answer));
  resolve(Value());
}

void views(DesktopProbe&, double rootTag, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) {
  resolve(MQProbeViews(rootTag));
}

void writeViewPNG(DesktopProbe&, double tag, std::string path, rn::RCTPromiseResolveBlock resolve,
                  rn::RCTPromiseRejectBlock reject) {
  if (!MQProbeWriteViewPNG(tag, path)) return reject("NO_VIEW", "no view drawn for that tag", std::nullopt);
  resolve(Value());
}

rn::RCTModuleMethods fileMethods{"DesktopProbe",
                                 {rn::RCTMethod("dragFiles", &dragFiles), rn::RCTMethod("dragText", &dragText),
                                  rn::RCTMethod("setPanelAnswer", &setPanelAnswer), rn::RCTMethod("views", &views),
                                  rn::RCTMethod("writeViewPNG", &writeViewPNG)}};

}  // namespace
