#include "MQPdfKitView.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/Base64.h"
#include "platform/net/Url.h"
#include "platform/ui/FileURL.h"

namespace {

ui::LayerColor layerColor(const ui::Color& c) {
  return {c.redComponent(), c.greenComponent(), c.blueComponent(), c.alphaComponent()};
}

ui::Color pdfBackground() { return ui::Color::calibratedWhite(MQPdfKitView::kPdfBackgroundWhite, 1.0); }

// A fast 64-bit hash of the whole payload (four independent multiply-rotate
// lanes over 32-byte blocks, then the tail and a final mix), so that a large
// payload set again costs a pass over memory, not a decoding.
uint64_t payloadHash(std::string_view s) {
  constexpr uint64_t P1 = 0x9E3779B185EBCA87ULL, P2 = 0xC2B2AE3D27D4EB4FULL, P3 = 0x165667B19E3779F9ULL,
                     P4 = 0x85EBCA77C2B2AE63ULL, P5 = 0x27D4EB2F165667C5ULL;
  auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  auto round = [&](uint64_t acc, uint64_t input) { return rotl(acc + input * P2, 31) * P1; };
  const char* p = s.data();
  const char* end = p + s.size();
  uint64_t h;
  if (s.size() >= 32) {
    uint64_t v1 = P1 + P2, v2 = P2, v3 = 0, v4 = 0 - P1;
    for (; p + 32 <= end; p += 32) {
      v1 = round(v1, word(p));
      v2 = round(v2, word(p + 8));
      v3 = round(v3, word(p + 16));
      v4 = round(v4, word(p + 24));
    }
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
    for (uint64_t v : {v1, v2, v3, v4}) h = (h ^ round(0, v)) * P1 + P4;
  } else {
    h = P5;
  }
  h += s.size();
  for (; p + 8 <= end; p += 8) h = rotl(h ^ round(0, word(p)), 27) * P1 + P4;
  for (; p < end; ++p) h = rotl(h ^ (static_cast<uint8_t>(*p) * P5), 11) * P1;
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return h;
}

// The code point starting at s[i] and its length in bytes (UTF-8 from JavaScript is valid).
std::pair<char32_t, size_t> codePointAt(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  n = std::min(n, s.size() - i);
  char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

// White space and line breaks, as the platform's trimming set counts them.
bool isWhiteSpaceOrNewline(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty()) {
    auto [c, n] = codePointAt(s, 0);
    if (!isWhiteSpaceOrNewline(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [c, n] = codePointAt(s, start);
    if (!isWhiteSpaceOrNewline(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// The length in UTF-16 units, as the platform's strings count characters.
size_t utf16Length(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    auto [c, n] = codePointAt(s, i);
    units += c > 0xFFFF ? 2 : 1;
    i += n;
  }
  return units;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The platform's hexadecimal scanner: an optional "0x" prefix, then at least
// one hexadecimal digit, reading as far as the digits go.
std::optional<uint32_t> scanHexInt(std::string_view s) {
  size_t i = 0;
  if (s.size() >= 3 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hexDigit(s[2]) >= 0) i = 2;
  if (i >= s.size() || hexDigit(s[i]) < 0) return std::nullopt;
  uint64_t value = 0;
  for (; i < s.size() && hexDigit(s[i]) >= 0; ++i) value = std::min<uint64_t>(value * 16 + hexDigit(s[i]), UINT32_MAX);
  return static_cast<uint32_t>(value);
}

}  // namespace

std::shared_ptr<MQPdfKitView> MQPdfKitView::create(ui::Rect frame) {
  std::shared_ptr<MQPdfKitView> view(new MQPdfKitView(frame));
  view->build();
  return view;
}

void MQPdfKitView::build() {
  setWantsLayer(true);

  pdfView_ = std::make_shared<pdf::PDFView>();
  pdfView_->setAutoScales(true);
  pdfView_->setDisplayMode(pdf::PDFDisplayMode::SinglePageContinuous);
  pdfView_->setDisplayDirection(pdf::PDFDisplayDirection::Vertical);
  pdfView_->setDisplaysPageBreaks(true);
  pdfView_->setBackgroundColor(pdfBackground());
  pdfView_->setAutoresizingMask(ui::ViewWidthSizable | ui::ViewHeightSizable);

  const ui::Color thumbnailBackground = ui::Color::calibratedWhite(kThumbnailBackgroundWhite, 1.0);
  thumbnailView_ = std::make_shared<pdf::PDFThumbnailView>();
  thumbnailView_->setPDFView(pdfView_);
  thumbnailView_->setThumbnailSize(ui::Size(kThumbnailWidth, kThumbnailHeight));
  thumbnailView_->setBackgroundColor(thumbnailBackground);

  // The scroll view draws its background in the thumbnail column's colour.
  thumbnailScrollView_ = std::make_shared<ui::ScrollView>();
  thumbnailScrollView_->setWantsLayer(true);
  thumbnailScrollView_->layer()->backgroundColor = layerColor(thumbnailBackground);
  thumbnailScrollView_->setDocumentView(thumbnailView_);
  thumbnailScrollView_->setAutoresizingMask(ui::ViewHeightSizable);

  addSubview(thumbnailScrollView_);
  addSubview(pdfView_);
  layout();
}

void MQPdfKitView::setFrame(const ui::Rect& frame) {
  ui::View::setFrame(frame);
  layout();
}

void MQPdfKitView::layout() {
  if (!pdfView_) return;
  const double w = frame().width(), h = frame().height();
  thumbnailScrollView_->setFrame(ui::Rect(0, 0, kThumbnailColumnWidth, h));
  pdfView_->setFrame(ui::Rect(kPdfViewLeft, 0, std::max(w - kThumbnailColumnWidth - 1, 0.0), h));
  auto doc = pdfView_->document();
  const double pages = doc ? doc->pageCount() : 0;
  const double columnHeight = std::max(pages * kThumbnailRowHeight, h);
  // Scrolled to the top: the first thumbnail shows when the column is taller than the view.
  thumbnailView_->setFrame(ui::Rect(0, h - columnHeight, kThumbnailColumnWidth, columnHeight));
}

void MQPdfKitView::setSourceUri(std::optional<std::string> value) {
  sourceUri_ = std::move(value);
  reloadIfNeeded();
}

void MQPdfKitView::setSourceBase64(std::optional<std::string> value) {
  sourceBase64_ = std::move(value);
  reloadIfNeeded();
}

void MQPdfKitView::setBackgroundColor(std::optional<std::string> value) {
  backgroundColor_ = std::move(value);
  ui::Color color = colorFromHex(backgroundColor_).value_or(pdfBackground());
  layer()->backgroundColor = layerColor(color);
  pdfView_->setBackgroundColor(color);
}

void MQPdfKitView::reloadIfNeeded() {
  std::string key = sourceUri_ && !sourceUri_->empty() ? "uri:" + *sourceUri_ : sourceKeyForBase64(sourceBase64_);
  // Emptying both sources keeps whatever document is shown.
  if (key.empty() || key == loadedSourceKey_) return;
  pdfView_->setDocument(documentFromCurrentSource());
  // A source that yields no document is recorded too, so it is not tried again.
  loadedSourceKey_ = std::move(key);
  layout();
}

std::string MQPdfKitView::sourceKeyForBase64(const std::optional<std::string>& payload) {
  if (!payload || payload->empty()) return "";
  const std::string& s = *payload;
  const size_t n = std::min(s.size(), kBase64KeyEnds);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(payloadHash(s)));
  return "base64:" + std::to_string(s.size()) + ":" + s.substr(0, n) + ":" + s.substr(s.size() - n) + ":" + hash;
}

std::shared_ptr<pdf::PDFDocument> MQPdfKitView::documentFromCurrentSource() const {
  if (sourceUri_ && !sourceUri_->empty()) {
    const std::string& uri = *sourceUri_;
    if (auto url = net::Url::parse(uri); url && url->scheme() == "file")
      return pdf::PDFDocument::initWithURL(url->absoluteString());
    // Anything else, a web address included, is taken as a file-system path.
    std::string fileURL = ui::fileURLWithPath(uri);
    if (!fileURL.empty()) return pdf::PDFDocument::initWithURL(fileURL);
  }
  if (sourceBase64_ && !sourceBase64_->empty()) {
    // Strict decoding: a line break or a data-URL prefix makes it fail.
    auto bytes = foundation::base64Decode(*sourceBase64_);
    if (!bytes) return nullptr;
    return pdf::PDFDocument::initWithData(std::move(*bytes));
  }
  return nullptr;
}

std::optional<ui::Color> MQPdfKitView::colorFromHex(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view s = trimmed(*value);
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (utf16Length(s) != 6) return std::nullopt;
  auto rgb = scanHexInt(s);
  if (!rgb) return std::nullopt;
  return ui::Color::calibratedRGB(((*rgb >> 16) & 0xFF) / 255.0, ((*rgb >> 8) & 0xFF) / 255.0, (*rgb & 0xFF) / 255.0,
                                  1.0);
}
