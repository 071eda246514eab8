/*
 * Implements the drop target's drag protocol: each stage asks the pasteboard again whether it
 * holds file URLs, and enter and exit become callbacks. A drop hands the dropped file paths and
 * the window location to onDrop. entered_ tracks whether an enter went out, so a refused drop
 * sends the matching exit once.
 */
#include "MarquellFileDropOverlayView.h"

#include "platform/ui/Pasteboard.h"

namespace {
// Restricts URL reading to file URLs, for both the check and the read.
const ui::PasteboardReadingOptions kFileURLsOnly{/*urlReadingFileURLsOnly=*/true};
}

MarquellFileDropOverlayView::MarquellFileDropOverlayView(ui::Rect frame) : ui::View(frame) {
  setWantsLayer(true);
  registerForDraggedTypes({ui::kPasteboardTypeFileURL});
  setAutoresizingMask(ui::ViewWidthSizable | ui::ViewHeightSizable);
}

bool MarquellFileDropOverlayView::canHandleDrag(ui::DraggingInfo& info) {
  auto board = info.draggingPasteboard();
  return board && board->canReadObjectForClasses({ui::PasteboardReadingClass::URL}, kFileURLsOnly);
}

// A refused drag marks no enter and fires no callback.
unsigned MarquellFileDropOverlayView::draggingEntered(ui::DraggingInfo& info) {
  if (!canHandleDrag(info)) return ui::DragOperationNone;
  entered_ = true;
  if (onDragEnter) onDragEnter();
  return ui::DragOperationCopy;
}

unsigned MarquellFileDropOverlayView::draggingUpdated(ui::DraggingInfo& info) {
  return canHandleDrag(info) ? ui::DragOperationCopy : ui::DragOperationNone;
}

void MarquellFileDropOverlayView::draggingExited(ui::DraggingInfo*) {
  entered_ = false;
  if (onDragExit) onDragExit();
}

// Skips the exit when no enter went out, so a drag refused from the start sends neither event from
// here.
void MarquellFileDropOverlayView::endRefusedDrop() {
  if (!entered_) return;
  entered_ = false;
  if (onDragExit) onDragExit();
}

bool MarquellFileDropOverlayView::prepareForDragOperation(ui::DraggingInfo& info) {
  if (canHandleDrag(info)) return true;
  endRefusedDrop();
  return false;
}

bool MarquellFileDropOverlayView::performDragOperation(ui::DraggingInfo& info) {
  std::vector<std::string> paths;
  // Only file URLs with a non-empty path are kept; if none remain, the drop is refused and the
  // exit is sent.
  if (auto board = info.draggingPasteboard()) {
    for (const auto& object : board->readObjectsForClasses({ui::PasteboardReadingClass::URL}, kFileURLsOnly))
      if (object.isFileURL() && !object.path().empty()) paths.push_back(object.path());
  }
  if (paths.empty()) {
    endRefusedDrop();
    return false;
  }
  if (onDrop) onDrop(paths, info.draggingLocation());
  return true;
}

// Sends the exit after a completed drop, so a highlight shown on enter clears.
void MarquellFileDropOverlayView::concludeDragOperation(ui::DraggingInfo*) {
  entered_ = false;
  if (onDragExit) onDragExit();
}
