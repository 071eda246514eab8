#pragma once
// The shutdown journal's lines that the shell tests look for, written out as
// the journal holds them.
#include <string>

namespace shelltest {

const std::string kArmed = "launch: breadcrumbs armed";
const std::string kEntered = "terminate: applicationShouldTerminate entered";
const std::string kRequested = "terminate: JS ShutdownBarrier.shutdown() requested";
const std::string kComplete = "terminate: JS shutdown complete (clean)";
const std::string kReplied = "terminate: replyToApplicationShouldTerminate:YES";
const std::string kCap = "terminate: HARD-CAP reached (JS shutdown did not complete in 5.5s)";
const std::string kRefired = "terminate: re-fired, returning NSTerminateNow";

}  // namespace shelltest
