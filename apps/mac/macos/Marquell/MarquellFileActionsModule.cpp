/*
 * Bridges three file actions to JavaScript: a save panel that resolves with a path, an open panel
 * that resolves with file records, and revealing a path in the file manager. Each panel request is
 * wrapped so that anything thrown rejects its promise. It is then queued on the main thread so
 * that only one modal panel runs at a time; the queue and its running flag are touched on the main
 * thread only. The helpers below turn a suggestion into a bare file name and a chosen URL into its
 * JavaScript record.
 */
#include "MarquellFileActionsModule.h"

#include <sys/stat.h>

#include <deque>
#include <exception>
#include <functional>

#include "MarquellJournal.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/ContentType.h"
#include "platform/ui/Exception.h"
#include "platform/ui/FileURL.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/SavePanel.h"
#include "platform/ui/Workspace.h"

namespace {

rn::RCTModuleRegistrar<MarquellFileActionsModule> registrar{
    "MarquellFileActionsModule", "", false,
    {rn::RCTMethod("showSavePanel", &MarquellFileActionsModule::showSavePanel),
     rn::RCTMethod("openFilePicker", &MarquellFileActionsModule::openFilePicker),
     rn::RCTMethod("revealInFinder", &MarquellFileActionsModule::revealInFinder)}};

// Runs a panel's whole work; whatever the platform raises rejects with
// `code` and "<prefix> failed: <reason>" ("unknown" when it gave none).
template <typename Body>
void guardPanel(const char* code, const char* prefix, const rn::RCTPromiseRejectBlock& reject, Body&& body) {
  std::optional<std::string> reason;
  try {
    body();
    // Returning here skips the reject, so a body that has resolved settles its promise only once.
    return;
  } catch (const ui::Exception& e) {
    reason = e.reason();
  } catch (const std::exception& e) {
    reason = std::string(e.what());
  } catch (...) {
  }
  reject(code, std::string(prefix) + " failed: " + (reason && !reason->empty() ? *reason : "unknown"), std::nullopt);
}

// Panels run one at a time, in the order JavaScript asked for them: a modal
// panel holds the main thread, so the work of a panel asked for meanwhile
// runs only once the open one has closed and its promise has settled. Main
// thread only.
std::deque<std::function<void()>>& waitingPanels() {
  // Allocated once and never freed, so the queue is never destroyed during static teardown at
  // exit.
  static auto* waiting = new std::deque<std::function<void()>>;
  return *waiting;
}
bool gPanelRunning = false;

void runWaitingPanel() {
  // The flag turns a closure that arrives during a panel's modal loop into a plain enqueue; its
  // work waits until the running panel's work has returned.
  if (gPanelRunning || waitingPanels().empty()) return;
  // Moved out and popped before running, so work that queues further panels finds a consistent
  // queue.
  auto work = std::move(waitingPanels().front());
  waitingPanels().pop_front();
  gPanelRunning = true;
  work();  // settles its promise whatever happens (guardPanel)
  gPanelRunning = false;
  // The next panel starts in its own main-queue turn instead of nesting inside this one.
  if (!waitingPanels().empty()) dispatch::mainQueue()->async(&runWaitingPanel);
}

void runPanelInTurn(std::function<void()> work) {
  dispatch::mainQueue()->async([work = std::move(work)]() mutable {
    // Every request joins the back of the queue first, so requests run in arrival order even when
    // nothing is running.
    waitingPanels().push_back(std::move(work));
    runWaitingPanel();
  });
}

// The content types JavaScript allows, skipping identifiers that name none.
std::vector<foundation::ContentType> allowedContentTypes(const rn::Value& allowed) {
  std::vector<foundation::ContentType> types;
  // A missing or non-array value gives an empty list, which the caller treats as no restriction
  // and skips.
  if (!allowed.isArray()) return types;
  for (const auto& item : allowed.asArray()) {
    if (!item.isString()) continue;
    if (auto type = foundation::ContentType::typeWithIdentifier(item.asString())) types.push_back(*type);
  }
  return types;
}

// Only booleans and numbers count: 1 gives true and 0 false, while a string such as "true" or an
// absent key gives false.
bool truthy(const rn::Value& v) {
  if (v.isBool()) return v.asBool();
  if (v.isNumber()) return v.asNumber() != 0;
  return false;
}

}  // namespace

// Example: "/tmp/out/" loses its trailing slash and keeps "out". "/" stays "/" because the loop
// keeps one byte; the cut after its slash leaves "", so no name results.
std::optional<std::string> MarquellSaveNameFromSuggestion(const std::optional<std::string>& suggested) {
  if (!suggested) return std::nullopt;
  std::string name = *suggested;
  // A path's trailing slashes end no component.
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

rn::Value MarquellPickedFileRecord(const std::string& fileURL) {
  // A URL that is not a file URL yields no path: the record then has size 0, the generic type and
  // an empty name, with the URI kept.
  auto path = ui::pathFromFileURL(fileURL);
  double size = 0;
  std::string type = "application/octet-stream";
  if (path) {
    struct stat st {};
    // A failed stat leaves the size at 0; the size is a double because JavaScript numbers are.
    if (::stat(path->c_str(), &st) == 0) size = static_cast<double>(st.st_size);
    if (auto contentType = foundation::ContentType::typeOfFile(*path); contentType && contentType->preferredMIMEType())
      type = *contentType->preferredMIMEType();
  }
  rn::Object record;
  record.append("uri", fileURL);
  record.append("name", path ? ui::lastPathComponent(fileURL) : std::string());
  record.append("size", size);
  record.append("type", type);
  return rn::Value(std::move(record));
}

void MarquellFileActionsModule::showSavePanel(std::optional<std::string> suggestedName,
                                              rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
  // Only a name reaches the panel: a suggested path cannot steer where it opens.
  auto name = MarquellSaveNameFromSuggestion(suggestedName);
  // The name is copied into the queued closure and the promise callbacks move with it, so they
  // live until the panel has run.
  runPanelInTurn([name, resolve = std::move(resolve), reject = std::move(reject)] {
    guardPanel("SAVE_PANEL_ERROR", "NSSavePanel", reject, [&] {
      auto panel = ui::SavePanel::savePanel();
      panel->setCanCreateDirectories(true);
      panel->setShowsTagField(false);
      if (name) panel->setNameFieldStringValue(*name);
      long response = panel->runModal();
      auto url = panel->URL();
      auto path = url ? ui::pathFromFileURL(*url) : std::nullopt;
      // Confirming with a URL that has no file path resolves null, as cancelling does.
      if (response == ui::ModalResponseOK && path) {
        resolve(*path);
      } else {
        resolve(rn::Value::null());
      }
    });
  });
}

void MarquellFileActionsModule::openFilePicker(std::optional<rn::Object> options, rn::RCTPromiseResolveBlock resolve,
                                               rn::RCTPromiseRejectBlock reject) {
  // Absent options become an empty object, so every lookup below finds no usable value and the
  // defaults apply.
  rn::Object opts = options.value_or(rn::Object());
  runPanelInTurn([opts = std::move(opts), resolve = std::move(resolve), reject = std::move(reject)] {
    guardPanel("OPEN_PANEL_ERROR", "NSOpenPanel", reject, [&] {
      auto panel = ui::OpenPanel::openPanel();
      panel->setCanChooseFiles(true);
      panel->setCanChooseDirectories(false);
      panel->setResolvesAliases(true);
      panel->setAllowsMultipleSelection(truthy(opts["allowMultiSelection"]));
      // The crash reports' folder of this host is its logs folder, where the crash journal lives.
      if (opts["initialDirectory"].isString() && opts["initialDirectory"].asString() == "diagnosticReports")
        panel->setDirectoryURL(ui::fileURLWithPath(MarquellLogsDir()));
      if (auto types = allowedContentTypes(opts["allowedTypes"]); !types.empty())
        panel->setAllowedContentTypes(std::move(types));

      long response = panel->runModal();
      const auto& urls = panel->URLs();
      // Nothing chosen resolves null rather than an empty array.
      if (response != ui::ModalResponseOK || urls.empty()) {
        resolve(rn::Value::null());
        return;
      }
      rn::Value::Array records;
      records.reserve(urls.size());
      // Records follow the panel's URL order.
      for (const auto& url : urls) records.push_back(MarquellPickedFileRecord(url));
      resolve(rn::Value(std::move(records)));
    });
  });
}

void MarquellFileActionsModule::revealInFinder(std::optional<std::string> path) {
  // Fire-and-forget: there is no promise, and a missing or empty path does nothing.
  if (!path || path->empty()) return;
  dispatch::mainQueue()->async([path = *path] {
    std::string url = ui::fileURLWithPath(path);
    // A path that yields no file URL is dropped without a report.
    if (!url.empty()) ui::Workspace::shared().activateFileViewerSelectingURLs({url});
  });
}
