/*
 * Registers the view manager under the component name and binds each of the three string
 * properties to its MQPdfKitView setter through one shared adapter; `view()` makes each view.
 */
#include "MQPdfKitViewManager.h"

#include "MQPdfKitView.h"

namespace {

using Setter = void (MQPdfKitView::*)(std::optional<std::string>);

rn::RCTPropConfig stringProp(const char* name, Setter setter) {
  return rn::RCTPropConfig{name, "NSString", [setter](ui::View& view, const rn::Value& value) {
                             auto* pdfView = dynamic_cast<MQPdfKitView*>(&view);
                             // A view of another class is ignored; any value that is not a string,
                             // null included, reaches the setter as none.
                             if (!pdfView) return;
                             (pdfView->*setter)(value.isString() ? std::optional<std::string>(value.asString())
                                                                 : std::nullopt);
                           }};
}

rn::RCTViewManagerRegistrar<MQPdfKitViewManager> registrar{
    "MQPdfKitViewManager", "MQPdfKitView",
    {stringProp("sourceUri", &MQPdfKitView::setSourceUri), stringProp("sourceBase64", &MQPdfKitView::setSourceBase64),
     stringProp("backgroundColor", &MQPdfKitView::setBackgroundColor)}};

}  // namespace

std::shared_ptr<ui::View> MQPdfKitViewManager::view() { return MQPdfKitView::create(ui::Rect()); }
