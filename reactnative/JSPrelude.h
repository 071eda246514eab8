#pragma once
// The JavaScript environment set up before the bundle runs.
namespace rn {
extern const char* const kJSPrelude;
}
