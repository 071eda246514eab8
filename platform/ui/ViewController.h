#pragma once
// A view controller: owns one view, made on first request when none was set.
// Main thread only.
#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace ui {

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  virtual ~ViewController() = default;

  // The view; an empty view is made (loadView) when none was set.
  std::shared_ptr<View> view();
  void setView(std::shared_ptr<View> view) { view_ = std::move(view); }
  bool isViewLoaded() const { return view_ != nullptr; }
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

 protected:
  virtual void loadView() { view_ = std::make_shared<View>(); }

 private:
  std::shared_ptr<View> view_;
  std::string title_;
};

}  // namespace ui
