#pragma once
// The native view of the component "MQPdfKitView": a PDF view with a column
// of page thumbnails on its left, showing a local PDF named by a file URL or
// a path (`sourceUri`), or given as base64 bytes (`sourceBase64`, used while
// `sourceUri` is empty). Nothing is fetched from the network.
//
// A document is opened only when the source's identity key changes to a new,
// non-empty key: "uri:" and the URI, or for a payload its length, its first
// and last 32 characters and a hash of the whole payload (so two payloads
// that share length and ends are still told apart). The payload is decoded
// only then, never when the same payload is set again.
//
// Main thread only: the host creates the view and sets its properties there,
// and its layout runs there.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/pdf/PDFThumbnailView.h"
#include "platform/pdf/PDFView.h"
#include "platform/ui/Color.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

class MQPdfKitView : public ui::View {
 public:
  static constexpr double kThumbnailColumnWidth = 112;
  static constexpr double kPdfViewLeft = 113;  // a 1-pt gap shows the component's own background
  static constexpr double kThumbnailWidth = 76;
  static constexpr double kThumbnailHeight = 98;
  static constexpr double kThumbnailRowHeight = 118;
  static constexpr size_t kBase64KeyEnds = 32;
  static constexpr double kPdfBackgroundWhite = 0.16;
  static constexpr double kThumbnailBackgroundWhite = 0.14;

  // A view and its subviews (made once the view is owned, so they know their superview).
  static std::shared_ptr<MQPdfKitView> create(ui::Rect frame = ui::Rect());
  std::string className() const override { return "MQPdfKitView"; }

  // Property setters; none stands for JavaScript's null.
  void setSourceUri(std::optional<std::string> value);
  void setSourceBase64(std::optional<std::string> value);
  void setBackgroundColor(std::optional<std::string> value);

  const std::optional<std::string>& sourceUri() const { return sourceUri_; }
  const std::optional<std::string>& sourceBase64() const { return sourceBase64_; }
  const std::optional<std::string>& backgroundColor() const { return backgroundColor_; }
  const std::optional<std::string>& loadedSourceKey() const { return loadedSourceKey_; }
  std::shared_ptr<pdf::PDFView> pdfView() const { return pdfView_; }
  std::shared_ptr<ui::ScrollView> thumbnailScrollView() const { return thumbnailScrollView_; }
  std::shared_ptr<pdf::PDFThumbnailView> thumbnailView() const { return thumbnailView_; }

  // Lays the subviews out after a change of size.
  void setFrame(const ui::Rect& frame) override;
  void layout();

  // The identity key of a base64 payload; empty for none or an empty payload.
  static std::string sourceKeyForBase64(const std::optional<std::string>& payload);
  // Six hexadecimal digits, optionally after one "#", white space around
  // allowed; none when the string is not of that form.
  static std::optional<ui::Color> colorFromHex(const std::optional<std::string>& value);

 private:
  explicit MQPdfKitView(ui::Rect frame) : ui::View(frame) {}
  void build();
  void reloadIfNeeded();
  std::shared_ptr<pdf::PDFDocument> documentFromCurrentSource() const;

  std::optional<std::string> sourceUri_;
  std::optional<std::string> sourceBase64_;
  std::optional<std::string> backgroundColor_ = std::string("#2b2b2b");
  std::shared_ptr<pdf::PDFView> pdfView_;
  std::shared_ptr<ui::ScrollView> thumbnailScrollView_;
  std::shared_ptr<pdf::PDFThumbnailView> thumbnailView_;
  std::optional<std::string> loadedSourceKey_;
};
