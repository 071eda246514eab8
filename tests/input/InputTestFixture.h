#pragma once
// A listening input module in a clean desktop model: one key window with a
// content view, events injected through the application's own dispatch, and
// what JavaScript would receive recorded in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MarquellContextMenuModule.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/Window.h"
#include "support/RecordingEventSink.h"
#include "uicore/UiTestFixture.h"

namespace inputtest {

class InputTest : public uitest::UiTest {
 public:
  void SetUp() override {
    UiTest::SetUp();
    window = ui::Window::create(ui::Rect(100, 100, 400, 300), ui::WindowStyleMaskTitled);
    window->makeKeyAndOrderFront();
    module = MarquellContextMenuModule::create();
    module->setEventSink(sink);
    listen();
  }
  void TearDown() override {
    module.reset();
    dispatch::MainLoop::runUntilIdle();
    UiTest::TearDown();
  }

  // JavaScript adds a listener (the count leaves 0) and the main queue runs.
  void listen() {
    module->addListener("onKeyShortcut");
    dispatch::MainLoop::runUntilIdle();
  }
  void stopListening() {
    module->removeListeners(1);
    dispatch::MainLoop::runUntilIdle();
  }
  void bind(foundation::Array chords) {
    module->setBoundChords(std::move(chords));
    dispatch::MainLoop::runUntilIdle();
  }

  // Sends through the application; answers whether the window got it.
  bool send(const std::shared_ptr<ui::Event>& event) { return ui::Application::shared().sendEvent(event); }

  std::shared_ptr<ui::Event> key(uint16_t keyCode, std::string chars, uint64_t flags = 0,
                                 std::string ignoring = {}) {
    return ui::Event::keyEvent(ui::EventType::KeyDown, window, flags, std::move(chars), keyCode, std::move(ignoring));
  }
  std::shared_ptr<ui::Event> mouse(ui::EventType type, ui::Point p, int button = -1) {
    return ui::Event::mouseEvent(type, window, p, 0, 1, button);
  }

  // Events as "name {json}" lines; clears the record.
  std::vector<std::string> take() {
    auto lines = sink->lines();
    sink->clear();
    return lines;
  }

  std::shared_ptr<mqtest::RecordingEventSink> sink = std::make_shared<mqtest::RecordingEventSink>();
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<MarquellContextMenuModule> module;
};

}  // namespace inputtest
