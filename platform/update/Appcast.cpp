/*
 * Parses an RSS appcast with Expat into AppcastItem records and picks the newest item by build
 * version. FeedReader receives Expat's start, end and character callbacks and keeps the path of
 * open elements, so only the direct children of rss/channel/item fill the item being read; an item
 * joins the result when its own end tag closes it. A refusal stops the parse from inside a
 * callback and its reason takes the place of Expat's error. parseBuildVersion strips leading zeros
 * so that compareBuildVersions can compare parts as digit strings, and newestItemAbove uses both,
 * starting from the running version.
 */
#include "platform/update/Appcast.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace update {

namespace {

// Expat joins a namespace URI and a local name with this separator.
constexpr char kSeparator = '|';

// With XML_ParserCreateNS, Expat reports a namespaced name as URI, separator and local name, so
// this string matches the element or attribute whatever prefix the feed binds.
std::string qualified(const char* local) { return std::string(kAppcastNamespace) + kSeparator + local; }

// The whole text must be digits: "12a", "" and "-1" give nothing, and so does a value above the
// uint64_t range, which from_chars reports as out of range.
std::optional<uint64_t> parseLength(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Parser state: the open elements, the item being read, the text of the
// item's child being read.
struct FeedReader {
  // Kept so that refuse can stop the parse from within a callback.
  XML_Parser parser = nullptr;
  // Element names from the root down, in Expat's qualified form.
  std::vector<std::string> open;
  std::vector<AppcastItem> items;
  // Engaged from an item's start tag to its end tag; a new item start replaces it.
  std::optional<AppcastItem> item;
  std::string text;
  // Only the first reason is kept.
  std::string refusal;

  bool inItem() const { return open.size() == 3 && open[0] == "rss" && open[1] == "channel" && open[2] == "item"; }
  // Depth four only, so the text of an item child's own children is not collected.
  bool inItemChild() const { return open.size() == 4 && open[1] == "channel" && open[2] == "item"; }

  // The checks below look at the parent's path, which is why the name is pushed last.
  void start(const char* name, const char** attributes) {
    if (open.empty() && std::string_view(name) != "rss") return refuse("the feed is not an RSS document");
    if (open.size() == 2 && open[1] == "channel" && std::string_view(name) == "item") {
      item.emplace();
    } else if (inItem()) {
      text.clear();
      // Read at the start tag, because an enclosure carries its data in attributes.
      if (std::string_view(name) == "enclosure") readEnclosure(attributes);
    }
    open.emplace_back(name);
  }

  void readEnclosure(const char** attributes) {
    static const std::string signatureName = qualified("edSignature");
    // Expat passes attributes as a flat, null-terminated name/value array; a repeated key keeps
    // its last value, and a length that is not a number becomes 0.
    for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2) {
      std::string_view key = attributes[i];
      std::string_view value = attributes[i + 1];
      if (key == "url") item->enclosureUrl = value;
      else if (key == "length") item->enclosureLength = parseLength(value).value_or(0);
      else if (key == signatureName) item->edSignature = std::string(value);
    }
  }

  // The pop comes first, so the path is that of the closing element's parent. Closing "title"
  // leaves [rss, channel, item] and inItem holds; closing "item" leaves [rss, channel], size 2,
  // and the item is stored.
  void end(const char* name) {
    static const std::string versionName = qualified("version");
    static const std::string shortVersionName = qualified("shortVersionString");
    if (open.empty()) return;
    open.pop_back();
    if (inItem()) {
      std::string_view element = name;
      if (element == "title") item->title = text;
      else if (element == versionName) item->versionString = trimmed(text);
      else if (element == shortVersionName) item->displayVersionString = trimmed(text);
      else if (element == "description") item->itemDescription = text;
      text.clear();
    } else if (open.size() == 2 && item && std::string_view(name) == "item") {
      items.push_back(std::move(*item));
      item.reset();
    }
  }

  // "  1.2\n" gives "1.2"; text that is all whitespace gives "".
  static std::string trimmed(const std::string& value) {
    size_t first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    size_t last = value.find_last_not_of(" \t\r\n");
    return value.substr(first, last - first + 1);
  }

  void refuse(std::string why) {
    if (refusal.empty()) refusal = std::move(why);
    // XML_FALSE makes the stop final, so XML_Parse returns an error status and the caller checks
    // refusal first.
    XML_StopParser(parser, XML_FALSE);
  }
};

}  // namespace

std::optional<std::vector<AppcastItem>> parseAppcast(std::string_view xml, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<std::vector<AppcastItem>> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  // Checked before a parser exists; this bound also keeps the int cast in XML_Parse in range.
  if (xml.size() > kMaxAppcastBytes) return fail("the feed is larger than 1 MiB");
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS(nullptr, kSeparator),
                                                                      &XML_ParserFree);
  if (!parser) return fail("out of memory");
  FeedReader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  // No parameter entities are read, including any external DTD subset.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetElementHandler(
      parser.get(),
      [](void* user, const XML_Char* name, const XML_Char** attributes) {
        static_cast<FeedReader*>(user)->start(name, attributes);
      },
      [](void* user, const XML_Char* name) { static_cast<FeedReader*>(user)->end(name); });
  // Expat may split one text node over several calls, hence the append.
  XML_SetCharacterDataHandler(parser.get(), [](void* user, const XML_Char* data, int length) {
    auto* reader = static_cast<FeedReader*>(user);
    if (reader->inItemChild()) reader->text.append(data, static_cast<size_t>(length));
  });
  // An entity declaration could expand without bound or name an outside
  // resource; a feed never needs one.
  XML_SetEntityDeclHandler(parser.get(), [](void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                            const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<FeedReader*>(user)->refuse("the feed declares entities");
  });
  // The whole feed goes in one call, marked final.
  if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) {
    if (!reader.refusal.empty()) return fail(reader.refusal);
    return fail(std::string("the feed is not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(parser.get())));
  }
  return std::move(reader.items);
}

// "1.04.10" gives [1, 4, 10] and "000" gives [0]; "", "1.", "1..2" and "1.a" give nothing.
std::optional<std::vector<std::string>> parseBuildVersion(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    size_t nonZero = part.find_first_not_of('0');
    parts.emplace_back(nonZero == std::string_view::npos ? std::string_view("0") : part.substr(nonZero));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// "1.10" against "1.9": the second parts differ in length, 2 against 1, so the result is 1. "1.0"
// against "1" is 0, because the missing part counts as "0". Results are always -1, 0 or 1.
int compareBuildVersions(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  static const std::string zero = "0";
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string& x = i < a.size() ? a[i] : zero;
    const std::string& y = i < b.size() ? b[i] : zero;
    // Leading zeros are stripped, so the longer digit string is the larger number.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

// Starting from the running version means only strictly newer items win, and on a tie the earlier
// item stays. Running [1, 4] with items 1.4, 1.5 and 1.5.0 gives 1.5, since 1.5.0 is only equal to
// it.
std::optional<AppcastItem> newestItemAbove(const std::vector<AppcastItem>& items,
                                           const std::vector<std::string>& runningVersion) {
  const AppcastItem* best = nullptr;
  std::vector<std::string> bestVersion = runningVersion;
  for (const auto& item : items) {
    if (!item.versionString) continue;
    auto version = parseBuildVersion(*item.versionString);
    if (!version) continue;
    if (compareBuildVersions(*version, bestVersion) > 0) {
      best = &item;
      bestVersion = std::move(*version);
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace update
