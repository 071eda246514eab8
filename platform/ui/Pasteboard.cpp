/*
 * Implements in-process pasteboards: a registry of shared named boards, items mapping types to
 * strings, and object reading for drag destinations. clearContents, writeItems and setString each
 * raise changeCount_ by one. Reading goes through objectOf, which decides per item and class what
 * object, if any, an item yields, so canReadObjectForClasses and readObjectsForClasses agree.
 */
#include "platform/ui/Pasteboard.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/ui/FileURL.h"

namespace ui {

PasteboardItem PasteboardItem::fileURL(const std::string& pathOrURL) {
  // A file URL passes through unchanged; anything else is treated as a path and converted.
  return PasteboardItem(kPasteboardTypeFileURL, isFileURL(pathOrURL) ? pathOrURL : fileURLWithPath(pathOrURL));
}

void PasteboardItem::setString(std::string data, std::string type) {
  // Setting a type again replaces its data but keeps its first position in types_.
  if (!data_.count(type)) types_.push_back(type);
  data_[type] = std::move(data);
}

std::optional<std::string> PasteboardItem::stringForType(const std::string& type) const {
  auto it = data_.find(type);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

bool PasteboardObject::isFileURL() const { return kind == PasteboardReadingClass::URL && ui::isFileURL(value); }

std::string PasteboardObject::path() const {
  if (!isFileURL()) return {};
  // A file URL that does not decode to a path gives an empty path too.
  return pathFromFileURL(value).value_or("");
}

std::shared_ptr<Pasteboard> Pasteboard::generalPasteboard() { return withName(kPasteboardNameGeneral); }

// The same name always answers the same board, kept for the life of the process; the map is never
// freed.
std::shared_ptr<Pasteboard> Pasteboard::withName(const std::string& name) {
  static std::mutex mutex;
  static auto* boards = new std::map<std::string, std::shared_ptr<Pasteboard>>;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = (*boards)[name];
  if (!slot) slot = std::shared_ptr<Pasteboard>(new Pasteboard(name));
  return slot;
}

std::shared_ptr<Pasteboard> Pasteboard::withUniqueName() {
  static std::atomic<long> next{1};
  // Not registered, so withName("unique-1") answers a different board.
  return std::shared_ptr<Pasteboard>(new Pasteboard("unique-" + std::to_string(next++)));
}

long Pasteboard::clearContents() {
  items_.clear();
  // From 0, clearing answers 1.
  return ++changeCount_;
}

void Pasteboard::writeItems(std::vector<PasteboardItem> items) {
  // Appends to what is there; callers clear first to replace the contents.
  for (auto& i : items) items_.push_back(std::move(i));
  ++changeCount_;
}

bool Pasteboard::setString(const std::string& data, const std::string& type) {
  // Writes into the first item only, creating it on an empty board.
  if (items_.empty()) items_.emplace_back();
  items_.front().setString(data, type);
  ++changeCount_;
  return true;
}

std::optional<std::string> Pasteboard::stringForType(const std::string& type) const {
  // The first item holding the type wins.
  for (const auto& item : items_)
    if (auto s = item.stringForType(type)) return s;
  return std::nullopt;
}

// Items typed [string, url] and [url, file-url] give string, url, file-url.
std::vector<std::string> Pasteboard::types() const {
  std::vector<std::string> out;
  for (const auto& item : items_)
    for (const auto& t : item.types())
      if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  return out;
}

std::optional<PasteboardObject> Pasteboard::objectOf(const PasteboardItem& item, PasteboardReadingClass cls,
                                                     const PasteboardReadingOptions& options) const {
  // The String class reads only the plain-text type.
  if (cls == PasteboardReadingClass::String) {
    if (auto s = item.stringForType(kPasteboardTypeString)) return PasteboardObject{cls, *s};
    return std::nullopt;
  }
  // A file URL item answers as a file URL only when its data is one that
  // names a path.
  if (auto f = item.stringForType(kPasteboardTypeFileURL); f && pathFromFileURL(*f))
    return PasteboardObject{cls, *f};
  // A file URL item whose data names no path falls through to here and on to the plain URL type.
  if (options.urlReadingFileURLsOnly) return std::nullopt;
  // An empty URL string yields nothing.
  if (auto u = item.stringForType(kPasteboardTypeURL); u && !u->empty()) return PasteboardObject{cls, *u};
  return std::nullopt;
}

bool Pasteboard::canReadObjectForClasses(const std::vector<PasteboardReadingClass>& classes,
                                         const PasteboardReadingOptions& options) const {
  for (const auto& item : items_)
    for (auto cls : classes)
      if (objectOf(item, cls, options)) return true;
  return false;
}

// Items yielding nothing are skipped; with classes [URL, String], an item holding both a URL and a
// string gives only the URL.
std::vector<PasteboardObject> Pasteboard::readObjectsForClasses(const std::vector<PasteboardReadingClass>& classes,
                                                                const PasteboardReadingOptions& options) const {
  std::vector<PasteboardObject> out;
  for (const auto& item : items_)
    for (auto cls : classes)
      if (auto obj = objectOf(item, cls, options)) {
        out.push_back(*obj);
        break;
      }
  return out;
}

}  // namespace ui
