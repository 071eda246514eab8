/*
 * Maps content-type identifiers to MIME types through three static tables and GIO.
 * typeWithIdentifier looks an identifier up in the concrete table, then in the abstract one.
 * typeWithMIMEType takes GIO's canonical name for a MIME type and finds its identifier, falling
 * back to the MIME type itself. typeOfFile asks GIO for a file's type and uses the file name's
 * extension when GIO's answer is vague. conformsTo decides from identifiers and MIME types, then
 * from the abstract table's prefixes and bases, then from GIO's subclass relation.
 */
#include "platform/foundation/ContentType.h"

#include <gio/gio.h>

#include <cstring>

namespace foundation {

namespace {

// One identifier and MIME type pair; kExtensions reuses `identifier` to hold a lower-case file
// name extension without its dot.
struct Known {
  const char* identifier;
  const char* mime;
};

// Concrete types the host's callers name, with their MIME types.
constexpr Known kConcrete[] = {
    {"com.adobe.pdf", "application/pdf"},
    {"public.png", "image/png"},
    {"public.jpeg", "image/jpeg"},
    {"com.compuserve.gif", "image/gif"},
    {"public.tiff", "image/tiff"},
    {"public.heic", "image/heic"},
    {"org.webmproject.webp", "image/webp"},
    {"public.svg-image", "image/svg+xml"},
    {"com.microsoft.bmp", "image/bmp"},
    {"public.plain-text", "text/plain"},
    {"public.utf8-plain-text", "text/plain"},
    {"public.html", "text/html"},
    {"public.comma-separated-values-text", "text/csv"},
    {"public.rtf", "text/rtf"},
    {"public.json", "application/json"},
    {"public.xml", "application/xml"},
    {"public.zip-archive", "application/zip"},
    {"com.pkware.zip-archive", "application/zip"},
    {"org.gnu.gnu-zip-archive", "application/gzip"},
    {"public.vcard", "text/vcard"},
    {"com.apple.ical.ics", "text/calendar"},
    {"public.calendar-event", "text/calendar"},
    {"com.apple.mail.email", "message/rfc822"},
    {"public.email-message", "message/rfc822"},
    {"public.mp3", "audio/mpeg"},
    {"public.mpeg-4", "video/mp4"},
    {"com.apple.quicktime-movie", "video/quicktime"},
    {"org.openxmlformats.wordprocessingml.document",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"org.openxmlformats.spreadsheetml.sheet", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"org.openxmlformats.presentationml.presentation",
     "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"com.microsoft.word.doc", "application/msword"},
    {"com.microsoft.excel.xls", "application/vnd.ms-excel"},
    {"public.folder", "inode/directory"},
    {"public.directory", "inode/directory"},
};

// Abstract types: which MIME types conform. `prefix` matches by prefix,
// `base` through GIO's subclass relation.
struct Abstract {
  const char* identifier;
  const char* prefix;
  const char* base;
};

// Entries whose prefix and base are both null get their rule from conformsTo's named cases;
// "public.item" has an empty prefix, which the prefix test skips.
constexpr Abstract kAbstract[] = {
    {"public.item", "", nullptr},
    {"public.data", nullptr, nullptr},  // every type that is not a directory
    {"public.content", nullptr, nullptr},
    {"public.image", "image/", nullptr},
    {"public.text", "text/", "text/plain"},
    {"public.audio", "audio/", nullptr},
    {"public.movie", "video/", nullptr},
    {"public.video", "video/", nullptr},
    {"public.audiovisual-content", nullptr, nullptr},
    {"public.archive", nullptr, nullptr},
};

// File name extensions of the concrete types, for systems whose MIME
// database is missing (GIO then calls every file application/octet-stream).
constexpr Known kExtensions[] = {
    {"pdf", "application/pdf"},   {"png", "image/png"},        {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},        {"tif", "image/tiff"},
    {"tiff", "image/tiff"},       {"heic", "image/heic"},      {"webp", "image/webp"},
    {"svg", "image/svg+xml"},     {"bmp", "image/bmp"},        {"txt", "text/plain"},
    {"html", "text/html"},        {"htm", "text/html"},        {"csv", "text/csv"},
    {"rtf", "text/rtf"},          {"json", "application/json"}, {"xml", "application/xml"},
    {"zip", "application/zip"},   {"gz", "application/gzip"},  {"vcf", "text/vcard"},
    {"ics", "text/calendar"},     {"eml", "message/rfc822"},   {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},         {"mov", "video/quicktime"},  {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

// The text after the last dot, lower-cased, is the extension, unless that dot comes before the
// last slash and so belongs to a folder name: "/a.b/c" yields none, while "Report.PDF" yields
// "application/pdf". A name with no table entry yields none.
std::optional<std::string> mimeForExtension(const std::string& path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string ext = path.substr(dot + 1);
  for (auto& c : ext) c = char(g_ascii_tolower(c));
  for (const auto& k : kExtensions)
    if (ext == k.identifier) return std::string(k.mime);
  return std::nullopt;
}

const Abstract* findAbstract(const std::string& id) {
  for (const auto& a : kAbstract)
    if (id == a.identifier) return &a;
  return nullptr;
}

// True when `s` starts with `p`: rfind anchored at position 0 only tests that one spot.
bool hasPrefix(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

// The concrete table is searched first, so a concrete identifier keeps its MIME type; an abstract
// one gets no MIME type and is marked abstract.
std::optional<ContentType> ContentType::typeWithIdentifier(const std::string& identifier) {
  for (const auto& k : kConcrete)
    if (identifier == k.identifier) return ContentType(identifier, std::string(k.mime), false);
  if (findAbstract(identifier)) return ContentType(identifier, std::nullopt, true);
  return std::nullopt;
}

// Answers none only for an empty string or one without '/'; every other MIME type gets a type.
std::optional<ContentType> ContentType::typeWithMIMEType(const std::string& mimeType) {
  if (mimeType.empty() || mimeType.find('/') == std::string::npos) return std::nullopt;
  // GIO knows aliases ("application/x-pdf"); take its canonical name.
  std::string mime = mimeType;
  if (gchar* type = g_content_type_from_mime_type(mimeType.c_str())) {
    if (gchar* canonical = g_content_type_get_mime_type(type)) {
      mime = canonical;
      g_free(canonical);
    }
    g_free(type);
  }
  // The first table row with that MIME type gives the identifier, so "application/zip" becomes
  // "public.zip-archive" and "inode/directory" becomes "public.folder"; a MIME type with no row is
  // used as its own identifier.
  for (const auto& k : kConcrete)
    if (mime == k.mime) return ContentType(k.identifier, mime, false);
  return ContentType(mime, mime, false);
}

// These flags make g_file_query_info follow symbolic links, so a link reports its target's type; a
// missing or unreadable file yields none.
std::optional<ContentType> ContentType::typeOfFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                      nullptr, &error);
  g_object_unref(file);
  if (!info) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<ContentType> result;
  // GIO's content type is turned into a MIME type and resolved as in typeWithMIMEType. When that
  // gives nothing, application/octet-stream or text/plain, a known extension replaces it:
  // "data.csv" read as text/plain becomes text/csv, while an unknown extension keeps GIO's answer.
  if (const char* type = g_file_info_get_content_type(info)) {
    gchar* mime = g_content_type_get_mime_type(type);
    if (mime) result = typeWithMIMEType(mime);
    g_free(mime);
  }
  // Without a MIME database GIO only tells text from binary; the name then says more.
  if (!result || result->mime_ == "application/octet-stream" || result->mime_ == "text/plain")
    if (auto byName = mimeForExtension(path)) result = typeWithMIMEType(*byName);
  g_object_unref(info);
  return result;
}

// Checks run from narrowest to broadest: same identifier, same MIME type (so two identifiers
// sharing "application/zip" conform both ways), abstract sources, the abstract target's own rule,
// and last GIO's subclass relation between the two MIME types.
bool ContentType::conformsTo(const ContentType& other) const {
  if (identifier_ == other.identifier_) return true;
  if (mime_ && other.mime_ && *mime_ == *other.mime_) return true;
  // Equal identifiers were handled above, so "public.image" conforms to itself but not to
  // "public.content".
  if (abstract_) {
    // An abstract type conforms only to the most general ones.
    return other.identifier_ == "public.item" ||
           (other.identifier_ == "public.data" && identifier_ != "public.folder" && identifier_ != "public.directory");
  }
  if (!mime_) return false;
  const std::string& mime = *mime_;
  bool directory = mime == "inode/directory";
  // Named abstract targets are decided inside this block and never reach the MIME comparison
  // below.
  if (const Abstract* a = findAbstract(other.identifier_)) {
    std::string id = other.identifier_;
    if (id == "public.item") return true;
    if (id == "public.data" || id == "public.content") return !directory;
    if (id == "public.audiovisual-content") return hasPrefix(mime, "audio/") || hasPrefix(mime, "video/");
    // Through GIO's subclass relation, any type GIO records as a kind of application/zip counts as
    // an archive, alongside the three MIME types named here.
    if (id == "public.archive")
      return g_content_type_is_a(mime.c_str(), "application/zip") || mime == "application/gzip" ||
             mime == "application/x-tar" || mime == "application/x-7z-compressed";
    // The remaining abstract targets use their table row: "image/png" meets "public.image" by its
    // "image/" prefix, and a MIME type GIO files under text/plain meets "public.text" through the
    // base even without a "text/" prefix.
    if (a->prefix && *a->prefix && hasPrefix(mime, a->prefix)) return true;
    if (a->base && g_content_type_is_a(mime.c_str(), a->base)) return true;
    return false;
  }
  if (!other.mime_) return false;
  // Between two concrete types GIO decides, so a subclass conforms to its parent but not the
  // reverse.
  return g_content_type_is_a(mime.c_str(), other.mime_->c_str());
}

}  // namespace foundation
