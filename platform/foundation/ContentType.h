#pragma once
// Content types named by identifier ("com.adobe.pdf", "public.image"), their
// preferred MIME types and conformance, and the content type of a file. On
// Linux GIO's content types (shared-mime-info) stand behind them: a concrete
// identifier maps to a MIME type, abstract ones ("public.image",
// "public.data") to families of MIME types. A file of a MIME type without a
// known identifier gets a type whose identifier is that MIME type.
// Values; any thread.
#include <optional>
#include <string>

namespace foundation {

class ContentType {
 public:
  // None when the identifier names no type known here.
  static std::optional<ContentType> typeWithIdentifier(const std::string& identifier);
  static std::optional<ContentType> typeWithMIMEType(const std::string& mimeType);
  // The type of the file at `path` from its name and content; none when the
  // file cannot be read.
  static std::optional<ContentType> typeOfFile(const std::string& path);

  const std::string& identifier() const { return identifier_; }
  // None for abstract types ("public.data", "public.image").
  const std::optional<std::string>& preferredMIMEType() const { return mime_; }
  bool isAbstract() const { return abstract_; }
  bool conformsTo(const ContentType& other) const;

  bool operator==(const ContentType& o) const { return identifier_ == o.identifier_; }

 private:
  ContentType(std::string identifier, std::optional<std::string> mime, bool abstract)
      : identifier_(std::move(identifier)), mime_(std::move(mime)), abstract_(abstract) {}
  std::string identifier_;
  std::optional<std::string> mime_;
  bool abstract_ = false;
};

}  // namespace foundation
