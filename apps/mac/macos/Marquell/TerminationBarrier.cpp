#include "TerminationBarrier.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "MarquellJournal.h"
#include "MarquellPowerModule.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Exception.h"

namespace {

// Set by the first terminate request and never cleared (but by tests).
bool didStartDrain = false;

// What the barrier's callbacks share; there is one barrier per process.
struct Barrier {
  bool replied = false;
  // Monotonic, so that a step of the wall clock cannot stretch the wait.
  dispatch::TimePoint start;
};

void journal(const std::string& text) { MarquellAppendLine(kMarquellShutdownLogName, text); }

void replyOnce(const std::shared_ptr<Barrier>& barrier) {
  if (barrier->replied) return;
  barrier->replied = true;
  journal("terminate: replyToApplicationShouldTerminate:YES");
  ui::Application::shared().replyToApplicationShouldTerminate(true);
}

// Replies at the later of now and the end of the minimum wait.
void replyNoSooner(const std::shared_ptr<Barrier>& barrier) {
  dispatch::Nanos remaining = TerminationBarrier::kMinimumWait - (dispatch::now() - barrier->start);
  if (remaining.count() > 0) {
    dispatch::after(dispatch::mainQueue(), remaining, [barrier] { replyOnce(barrier); });
  } else {
    dispatch::mainQueue()->async([barrier] { replyOnce(barrier); });
  }
}

std::string exceptionName(const std::exception& e) {
  if (auto* platform = dynamic_cast<const ui::Exception*>(&e)) return platform->name();
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(mangled);
}

void invalidateBridge(rn::RCTBridge& bridge) {
  journal("terminate: bridge invalidate start");
  try {
    bridge.invalidate();
  } catch (const std::exception& e) {
    journal("terminate: bridge invalidate threw " + exceptionName(e));
    return;
  } catch (...) {
    journal("terminate: bridge invalidate threw (unknown)");
    return;
  }
  journal("terminate: bridge invalidate done");
}

}  // namespace

ui::TerminateReply TerminationBarrier::applicationShouldTerminate(rn::RCTBridge* bridge) {
  if (::didStartDrain) {
    journal("terminate: re-fired, returning NSTerminateNow");
    return ui::TerminateReply::Now;
  }
  ::didStartDrain = true;
  journal("terminate: applicationShouldTerminate entered");

  if (bridge) invalidateBridge(*bridge);

  auto barrier = std::make_shared<Barrier>();
  barrier->start = dispatch::now();

  journal("terminate: JS ShutdownBarrier.shutdown() requested");
  MarquellPowerModule::beginGracefulShutdownWithCompletion([barrier] {
    journal("terminate: JS shutdown complete (clean)");
    MarquellWriteSessionState("clean");
    replyNoSooner(barrier);
  });

  dispatch::after(dispatch::mainQueue(), kHardCap, [barrier] {
    if (!barrier->replied) journal("terminate: HARD-CAP reached (JS shutdown did not complete in 5.5s)");
    replyOnce(barrier);
  });
  return ui::TerminateReply::Later;
}

bool TerminationBarrier::didStartDrain() { return ::didStartDrain; }

void TerminationBarrier::resetForTesting() { ::didStartDrain = false; }
