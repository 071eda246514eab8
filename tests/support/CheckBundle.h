#pragma once
// Bundles for end-to-end tests that check things from JavaScript: the body
// runs inside an async function with `check(name, cond, detail)`,
// `rejection(promise)` and `until(cond)` at hand; each check prints "ok <name>"
// or "FAIL <name>: ...", and "DONE" ends the run.
#include <gtest/gtest.h>

#include <string>

#include "support/HostProcess.h"

namespace mqtest {

inline std::string checkBundle(const std::string& body) {
  return R"JS(
function check(name, cond, detail) { console.log((cond ? 'ok ' : 'FAIL ') + name + (cond ? '' : ': ' + detail)); }
async function rejection(promise) {
  try { await promise; return null; } catch (e) { return e; }
}
// Waits up to 10 s for `cond()` to hold; answers it.
async function until(cond) {
  const deadline = Date.now() + 10000;
  while (!cond() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
  return cond();
}
async function main(props) {
)JS" + body + R"JS(
}
AppRegistry.registerComponent('Marquell', () => (props) => {
  main(props).then(() => console.log('DONE'), (e) => console.log('FAIL main: ' + e + '\n' + e.stack + '\nDONE'));
  return null;
});
)JS";
}

// Waits for "DONE"; no line may start with "FAIL" and `expectedChecks` lines
// must start with "ok ".
inline void expectChecksPass(HostProcess& host, size_t expectedChecks, double timeoutSeconds = 60) {
  ASSERT_TRUE(host.waitForLine("DONE", timeoutSeconds)) << host.transcript();
  size_t ok = 0;
  for (const auto& l : host.lines()) {
    EXPECT_EQ(l.rfind("FAIL", 0), std::string::npos) << l;
    if (l.rfind("ok ", 0) == 0) ++ok;
  }
  EXPECT_EQ(ok, expectedChecks) << host.transcript();
}

}  // namespace mqtest
