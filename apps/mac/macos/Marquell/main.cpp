// Process entry: adjusts the view classes, loads the application bundle,
// installs the application delegate and a minimal main menu, and runs the
// application loop for the life of the process.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AppDelegate.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/AppleEventManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationInstance.h"
#include "reactnative/RCTHost.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  char byte = 1;
  (void)!write(gSignalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM become terminate requests on the main thread.
void installTerminationSignals() {
  if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::thread([] {
    dispatch::nameCurrentThread("signals");
    char byte;
    while (read(gSignalPipe[0], &byte, 1) > 0) {
      dispatch::mainQueue()->async([] { ui::Application::shared().terminate(); });
    }
  }).detach();
}

void usage(const char* argv0) {
  std::fprintf(stderr, "usage: %s [--bundle DIR] [--login-item] [URL...]\n", argv0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string bundleDir = MQ_DEFAULT_BUNDLE_DIR;
  bool launchedAsLoginItem = false;
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!urls.empty() || ui::looksLikeURLArgument(arg)) {
      // Once a URL is seen, everything after it is a URL too, never an option.
      if (!ui::looksLikeURLArgument(arg)) {
        usage(argv[0]);
        return 2;
      }
      urls.push_back(arg);
    } else if (arg == "--login-item") {
      launchedAsLoginItem = true;
    } else if (arg == "--bundle" && i + 1 < argc) {
      bundleDir = argv[++i];
    } else if (arg.rfind("--bundle=", 0) == 0) {
      bundleDir = arg.substr(9);
    } else if (arg == "--help" || arg == "-h") {
      usage(argv[0]);
      return 0;
    } else {
      usage(argv[0]);
      return 2;
    }
  }

  // One host per Library folder: a later start hands its URLs (or a reopen)
  // to the running host and leaves before it touches anything of the host's.
  if (auto library = foundation::libraryDirectory()) {
    auto claim = ui::ApplicationInstance::shared().claim(*library, ui::ApplicationInstance::defaultRuntimeFolder(),
                                                         ui::Handoff::forStart(urls, launchedAsLoginItem));
    switch (claim.outcome) {
      case ui::InstanceClaim::Outcome::Host: break;
      case ui::InstanceClaim::Outcome::HandedOver: return 0;
      case ui::InstanceClaim::Outcome::Failed:
        std::fprintf(stderr, "marquell: %s\n", claim.message.c_str());
        return 1;
    }
  }
  AppDelegate::load();

  std::string error;
  if (!foundation::Bundle::main().load(bundleDir, &error)) {
    std::fprintf(stderr, "marquell: cannot load the application bundle: %s\n", error.c_str());
    return 1;
  }
  auto jsbundle = foundation::Bundle::main().pathForResource("main", "jsbundle");
  if (!jsbundle || access(jsbundle->c_str(), R_OK) != 0) {
    std::fprintf(stderr, "marquell: the application bundle %s has no readable Resources/main.jsbundle\n",
                 bundleDir.c_str());
    return 1;
  }

  installTerminationSignals();
  // A peer that has gone is an error of the write that finds it, on any
  // thread and in any library, never a signal that ends the host.
  signal(SIGPIPE, SIG_IGN);
  auto delegate = std::make_shared<AppDelegate>();
  ui::Application::shared().setDelegate(delegate);
  ui::Application::shared().setMainMenu(AppDelegate::makeMinimalMainMenu());
  ui::Application::shared().setLaunchedAsLoginItem(launchedAsLoginItem);
  // URLs given on the command line arrive as URL-open events once launched.
  for (const auto& url : urls) {
    dispatch::mainQueue()->async([url] { ui::AppleEventManager::shared().dispatch(ui::AppleEventManager::urlEvent(url)); });
  }
  // Later starts' URLs and reopens follow the launch's own, on the same queue.
  ui::ApplicationInstance::shared().startServing();
  int status = ui::Application::shared().run();

  if (auto host = rn::RCTHost::current()) host->invalidate();
  AppDelegate::runAfterTerminationSteps();
  // The last write is done: the socket goes and the lock passes to a start
  // that waits for it.
  ui::ApplicationInstance::shared().stop();
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads still hold queues; leave without running static destructors.
  _exit(status);
}
