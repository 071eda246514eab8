// Defaults load: the time to parse and load a defaults.json of 100 000 keys
// (about 1.7 MB), as the host does on the main thread at start.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "support/HostProcess.h"

int main() {
  constexpr int kKeys = 100000;
  std::string json = "{";
  for (int i = 0; i < kKeys; ++i) {
    if (i) json += ",";
    json += "\"setting" + std::to_string(i) + "\":" + std::to_string(i);
  }
  json += "}";

  using Clock = std::chrono::steady_clock;
  auto milliseconds = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

  auto start = Clock::now();
  auto parsed = foundation::Value::fromJson(json);
  double parseMs = milliseconds(Clock::now() - start);
  if (!parsed || parsed->asObject().size() != static_cast<size_t>(kKeys)) {
    std::fprintf(stderr, "defaults_load: the object did not parse\n");
    return 1;
  }

  auto& defaults = foundation::UserDefaults::standard();
  mqtest::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  foundation::createDirectories(dir.path() + "/marquell");
  foundation::writeFileAtomically(dir.path() + "/marquell/defaults.json", json);
  start = Clock::now();
  defaults.reload();
  double loadMs = milliseconds(Clock::now() - start);

  std::printf("defaults.json of %d keys, %.1f MB: parse %.1f ms, load %.1f ms\n", kKeys, json.size() / 1e6, parseMs,
              loadMs);
  return 0;
}
