#pragma once
// Runs a panel driver call so that whatever it throws reaches the panel's
// caller as ui::Exception (a foreign exception keeps its message as reason).
#include <exception>

#include "platform/ui/Exception.h"
#include "platform/ui/PanelDriver.h"

namespace ui {

template <typename F>
PanelChoice runPanelGuarded(F&& body) {
  try {
    return body();
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& e) {
    throw Exception(kInternalInconsistencyException, std::string(e.what()));
  } catch (...) {
    throw Exception(kInternalInconsistencyException, std::nullopt);
  }
}

}  // namespace ui
