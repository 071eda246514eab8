#pragma once
// Save and open panels and revealing a file in the file manager, for
// JavaScript (JavaScript name "MarquellFileActionsModule").
//
// Threading: the methods are entered on the shared module queue; each hands
// one closure (its arguments and the promise callbacks) to the main queue and
// returns at once. Panels, file URLs and the workspace are used on the main
// thread only; a panel runs modally there and its promise settles when it
// closes. Panels run one at a time in the order asked: one asked for while
// another is open waits, on the main thread, until that one has settled. The
// module takes no lock.
//
// The module opens no file: it answers paths (save) or file URLs with their
// size and MIME type (open), and JavaScript does the rest.
#include <optional>
#include <string>

#include "reactnative/RCTBridgeModule.h"

class MarquellFileActionsModule : public rn::RCTBridgeModule {
 public:
  // Resolves with the chosen path, or null when the user cancels.
  void showSavePanel(std::optional<std::string> suggestedName, rn::RCTPromiseResolveBlock resolve,
                     rn::RCTPromiseRejectBlock reject);
  // Resolves with [{uri, name, size, type}] in the panel's order, or null.
  void openFilePicker(std::optional<rn::Object> options, rn::RCTPromiseResolveBlock resolve,
                      rn::RCTPromiseRejectBlock reject);
  void revealInFinder(std::optional<std::string> path);
};

// The name a save panel is given for `suggested`: its last path component;
// none for an empty one, "." or "..".
std::optional<std::string> MarquellSaveNameFromSuggestion(const std::optional<std::string>& suggested);
// The picked-file record {"uri", "name", "size", "type"} of a chosen file URL.
rn::Value MarquellPickedFileRecord(const std::string& fileURL);
