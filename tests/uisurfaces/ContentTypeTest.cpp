// Content types by identifier and of files, through GIO.
#include "platform/foundation/ContentType.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using foundation::ContentType;
namespace fs = std::filesystem;

TEST(ContentTypeTest, IdentifiersMapToMimeTypesAndConform) {
  struct Case {
    const char* identifier;
    const char* mime;  // null: abstract or unknown
    bool exists;
  };
  // Lookup is case-sensitive, so PUBLIC.PNG is unknown. Abstract types such as public.image and
  // public.data exist but have no MIME type.
  const Case cases[] = {
      {"com.adobe.pdf", "application/pdf", true}, {"public.png", "image/png", true},
      {"public.jpeg", "image/jpeg", true},        {"public.plain-text", "text/plain", true},
      {"public.image", nullptr, true},            {"public.data", nullptr, true},
      {"com.example.nothing", nullptr, false},    {"", nullptr, false},
      {"PUBLIC.PNG", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    auto t = ContentType::typeWithIdentifier(c.identifier);
    // An existence mismatch ends the test, since the checks after it read the value.
    ASSERT_EQ(t.has_value(), c.exists);
    if (!t) continue;
    EXPECT_EQ(t->identifier(), c.identifier);
    if (c.mime) EXPECT_EQ(t->preferredMIMEType(), c.mime);
    else EXPECT_FALSE(t->preferredMIMEType());
  }
  auto png = *ContentType::typeWithIdentifier("public.png");
  auto pdf = *ContentType::typeWithIdentifier("com.adobe.pdf");
  auto image = *ContentType::typeWithIdentifier("public.image");
  auto data = *ContentType::typeWithIdentifier("public.data");
  auto text = *ContentType::typeWithIdentifier("public.text");
  // Conformance runs from specific to general: png conforms to image and data, but image does not
  // conform to png, and pdf not to image.
  EXPECT_TRUE(png.conformsTo(image));
  EXPECT_TRUE(png.conformsTo(data));
  EXPECT_FALSE(pdf.conformsTo(image));
  EXPECT_FALSE(image.conformsTo(png));
  // A MIME type maps back to an identifier, and text/csv comes out conforming to public.text. An
  // unknown string gives no type.
  EXPECT_TRUE(ContentType::typeWithMIMEType("text/csv")->conformsTo(text));
  EXPECT_EQ(ContentType::typeWithMIMEType("application/pdf")->identifier(), "com.adobe.pdf");
  EXPECT_FALSE(ContentType::typeWithMIMEType("nonsense"));
}

TEST(ContentTypeTest, FilesGetTheirTypeFromNameAndContent) {
  // The process id keeps this folder apart from those of other test processes sharing the
  // temporary folder.
  auto dir = fs::path(::testing::TempDir()) / ("ctype-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "doc.pdf") << "%PDF-1.4\n";
  std::ofstream(dir / "notes.txt") << "plain\n";
  // An unknown extension with binary content falls back to application/octet-stream.
  std::ofstream(dir / "blob.unknownext", std::ios::binary) << std::string("\x00\x01\x02\xff", 4);
  EXPECT_EQ(ContentType::typeOfFile((dir / "doc.pdf").string())->preferredMIMEType(), "application/pdf");
  EXPECT_EQ(ContentType::typeOfFile((dir / "notes.txt").string())->preferredMIMEType(), "text/plain");
  EXPECT_EQ(ContentType::typeOfFile((dir / "blob.unknownext").string())->preferredMIMEType(),
            "application/octet-stream");
  // A directory reports public.folder, and a path that does not exist gives no type.
  EXPECT_EQ(ContentType::typeOfFile(dir.string())->identifier(), "public.folder");
  EXPECT_FALSE(ContentType::typeOfFile((dir / "missing.pdf").string()));
  fs::remove_all(dir);
}
