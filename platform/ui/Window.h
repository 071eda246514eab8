#pragma once
// A window of the in-process desktop model: frame in screen coordinates,
// style, title, a content view, visibility, and a frame kept in user defaults
// under an autosave name.
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

namespace ui {

enum WindowStyleMask : unsigned {
  WindowStyleMaskBorderless = 0,
  WindowStyleMaskTitled = 1 << 0,
  WindowStyleMaskClosable = 1 << 1,
  WindowStyleMaskMiniaturizable = 1 << 2,
  WindowStyleMaskResizable = 1 << 3,
  WindowStyleMaskFullScreen = 1 << 14,
  WindowStyleMaskFullSizeContentView = 1 << 15,
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  static std::shared_ptr<Window> create(Rect contentRect, unsigned styleMask);
  virtual ~Window();

  const Rect& frame() const { return frame_; }
  virtual void setFrame(const Rect& frame);
  unsigned styleMask() const { return styleMask_; }
  void setStyleMask(unsigned mask) { styleMask_ = mask; }

  const std::string& title() const { return title_; }
  virtual void setTitle(std::string title) { title_ = std::move(title); }

  std::shared_ptr<View> contentView() const { return contentView_; }
  void setContentView(std::shared_ptr<View> view);

  bool isVisible() const { return visible_; }
  virtual void makeKeyAndOrderFront();
  virtual void orderFront();
  virtual void orderOut();

  // Centres the window in the visible frame of the main screen.
  void center();
  // Restores the frame stored under "NSWindow Frame <name>" (answering
  // whether there was one) and from now on stores the frame on every change.
  bool setFrameAutosaveName(const std::string& name);
  const std::string& frameAutosaveName() const { return autosaveName_; }

 protected:
  Window(Rect frame, unsigned styleMask);
  void saveFrame();

 private:
  Rect frame_;
  unsigned styleMask_;
  std::string title_;
  std::shared_ptr<View> contentView_;
  bool visible_ = false;
  std::string autosaveName_;
};

}  // namespace ui
