#pragma once
// Pasteboards: named, holding items, each item data (UTF-8 strings here) by
// type. Readers ask for objects of a class (URLs, strings) with options, as
// drag destinations do. In-process; the drag pasteboard is filled by whoever
// starts a drag (tests inject drags). Main thread only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

inline constexpr const char* kPasteboardTypeFileURL = "public.file-url";
inline constexpr const char* kPasteboardTypeURL = "public.url";
inline constexpr const char* kPasteboardTypeString = "public.utf8-plain-text";
inline constexpr const char* kPasteboardNameGeneral = "Apple CFPasteboard general";
inline constexpr const char* kPasteboardNameDrag = "Apple CFPasteboard drag";

class PasteboardItem {
 public:
  PasteboardItem() = default;
  PasteboardItem(std::string type, std::string data) { setString(std::move(data), std::move(type)); }
  // A file URL item for a path or file URL.
  static PasteboardItem fileURL(const std::string& pathOrURL);

  void setString(std::string data, std::string type);
  std::optional<std::string> stringForType(const std::string& type) const;
  // In the order they were set.
  const std::vector<std::string>& types() const { return types_; }

 private:
  std::vector<std::string> types_;
  std::map<std::string, std::string> data_;
};

enum class PasteboardReadingClass { URL, String };

struct PasteboardReadingOptions {
  // With URL reading: only file URLs count.
  bool urlReadingFileURLsOnly = false;
};

// An object read from a pasteboard: a URL or a string.
struct PasteboardObject {
  PasteboardReadingClass kind;
  std::string value;
  bool isFileURL() const;
  // The decoded path of a file URL; empty otherwise.
  std::string path() const;
};

class Pasteboard {
 public:
  static std::shared_ptr<Pasteboard> generalPasteboard();
  static std::shared_ptr<Pasteboard> withName(const std::string& name);
  // A fresh pasteboard not registered under any name (a drag of a test).
  static std::shared_ptr<Pasteboard> withUniqueName();

  const std::string& name() const { return name_; }
  // Empties the pasteboard; answers the new change count.
  long clearContents();
  long changeCount() const { return changeCount_; }
  void writeItems(std::vector<PasteboardItem> items);
  bool setString(const std::string& data, const std::string& type);
  std::optional<std::string> stringForType(const std::string& type) const;
  const std::vector<PasteboardItem>& items() const { return items_; }
  // Every type of every item, first occurrence first.
  std::vector<std::string> types() const;

  // Whether at least one item yields an object of one of `classes`.
  bool canReadObjectForClasses(const std::vector<PasteboardReadingClass>& classes,
                               const PasteboardReadingOptions& options = {}) const;
  // One object per item that yields one, in item order; the first class in
  // `classes` that an item yields wins for that item.
  std::vector<PasteboardObject> readObjectsForClasses(const std::vector<PasteboardReadingClass>& classes,
                                                      const PasteboardReadingOptions& options = {}) const;

 private:
  explicit Pasteboard(std::string name) : name_(std::move(name)) {}
  std::optional<PasteboardObject> objectOf(const PasteboardItem& item, PasteboardReadingClass cls,
                                           const PasteboardReadingOptions& options) const;
  std::string name_;
  std::vector<PasteboardItem> items_;
  long changeCount_ = 0;
};

}  // namespace ui
