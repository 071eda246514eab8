#pragma once
// The JS-thread side of JSRuntime: the context, the prelude's entry points
// and the native functions of `__mq`. Internal to reactnative/.
#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <string>

#include "reactnative/JSRuntime.h"

namespace rn {

void writeConsole(int fd, const std::string& text);
void reportUncaught(JSContextRef ctx, JSValueRef exception);
// Sets `*exception` to a new TypeError with `message`; answers undefined.
JSValueRef throwTypeError(JSContextRef ctx, const std::string& message, JSValueRef* exception);

// Fills `batch` with the JavaScript text of `columns` and its runs in UTF-16
// units; false when the text is too long for one string. Any thread.
bool columnsToJS(const RCTEventColumns& columns, JSColumnBatch& batch);

// Lives on the JS thread with the context.
struct JSRuntime::Impl {
  JSGlobalContextRef ctx = nullptr;
  std::weak_ptr<JSRuntime> runtime;
  JSObjectRef emitFn = nullptr;
  JSObjectRef fireTimerFn = nullptr;
  JSObjectRef runAppFn = nullptr;
  JSObjectRef emitColumnsFn = nullptr;

  static Impl* from(JSContextRef ctx) {
    return static_cast<Impl*>(JSObjectGetPrivate(JSContextGetGlobalObject(ctx)));
  }

  // Makes the context, installs `__mq` and runs the prelude.
  void install();
  // Calls `fn`, reporting an uncaught exception.
  void call(JSObjectRef fn, size_t argc, const JSValueRef* argv);
  // Hands a run of events to JavaScript's emitter.
  void deliverEvents(JSChannel::Items::iterator first, JSChannel::Items::iterator last);
  void deliverColumns(const std::string& name, JSColumnBatch& batch);

 private:
  JSObjectRef globalFunction(const char* name);
  void installNativeFunctions(JSObjectRef target);
};

}  // namespace rn
