// The appcast: reading items from the feed, refusing what is not a feed or
// declares entities, and choosing the newest build above the running one.
#include "platform/update/Appcast.h"

#include <gtest/gtest.h>

#include "UpdateTestSupport.h"

namespace {

using update::AppcastItem;

TEST(AppcastTest, ReadsEveryFieldOfAnItem) {
  // The feed item's fields, in order: build version, display version, description, enclosure URL,
  // length and signature.
  std::string feed = mqtest::makeFeed({{"7", "1.4.0", "Faster <b>search</b>", "https://example.test/M-1.4.0.tar.gz",
                                        "123456", "c2lnbmF0dXJl"}});
  auto items = update::parseAppcast(feed);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  const AppcastItem& item = (*items)[0];
  EXPECT_EQ(item.title, "Marquell");
  EXPECT_EQ(item.versionString, "7");
  EXPECT_EQ(item.displayVersionString, "1.4.0");
  // The description comes back as text with its markup intact.
  EXPECT_EQ(item.itemDescription, "Faster <b>search</b>");
  EXPECT_EQ(item.enclosureUrl, "https://example.test/M-1.4.0.tar.gz");
  // The length is read from the string "123456" into a number.
  EXPECT_EQ(item.enclosureLength, 123456u);
  EXPECT_EQ(item.edSignature, "c2lnbmF0dXJl");
}

TEST(AppcastTest, MissingFieldsStayMissing) {
  mqtest::FeedItem bare{"", "", "", "https://example.test/a.tar.gz", "", "", /*withSignature*/ false};
  auto items = update::parseAppcast(mqtest::makeFeed({bare}));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  // Fields the feed lacks must read as absent optionals, not as empty strings. A missing length
  // reads as 0.
  EXPECT_FALSE((*items)[0].versionString);
  EXPECT_FALSE((*items)[0].displayVersionString);
  EXPECT_FALSE((*items)[0].itemDescription);
  EXPECT_FALSE((*items)[0].edSignature);
  EXPECT_EQ((*items)[0].enclosureLength, 0u);
}

TEST(AppcastTest, RefusesWhatIsNotAFeed) {
  struct Case {
    const char* name;
    std::string xml;
    const char* error;
  };
  // Each case must fail, and the error must contain the given phrase. Entity declarations are
  // refused whether internal or external, and the size case is one byte over kMaxAppcastBytes.
  const std::vector<Case> cases = {
      {"not XML", "this is not xml", "not well-formed"},
      {"truncated", R"(<rss version="2.0"><channel><item>)", "not well-formed"},
      {"other root", R"(<feed><entry/></feed>)", "not an RSS document"},
      {"internal entity",
       R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "aaaaaaaa">]><rss><channel><item><title>&a;</title></item></channel></rss>)",
       "declares entities"},
      {"external entity",
       R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY x SYSTEM "file:///etc/passwd">]><rss><channel><item><title>&x;</title></item></channel></rss>)",
       "declares entities"},
      {"too large", std::string(update::kMaxAppcastBytes + 1, ' '), "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(update::parseAppcast(c.xml, &error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

TEST(AppcastTest, ComparesBuildVersionsPartByPartAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Parts compare as numbers, and a missing part counts as zero. So "1.10" beats "1.9" because 10
  // > 9, "1.2" equals "1.2.0", "010" equals "10", and "2" is below "10". Parts longer than 64
  // bits, like the 23-digit pair, still compare.
  const std::vector<Case> cases = {
      {"7", "6", 1},        {"1.10", "1.9", 1},  {"1.2", "1.2.0", 0},
      {"1.2", "1.2.1", -1}, {"010", "10", 0},    {"99999999999999999999999", "99999999999999999999998", 1},
      {"2", "10", -1},      {"0.0.1", "0", 1},
  };
  for (const auto& c : cases) {
    auto a = update::parseBuildVersion(c.a);
    auto b = update::parseBuildVersion(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(update::compareBuildVersions(*a, *b), c.expected) << c.a << " vs " << c.b;
  }
  // Refused forms: empty input, empty parts, letters, a leading space and a sign.
  for (const char* bad : {"", "1.", ".1", "1..2", "1.4b", "v7", " 7", "-1"})
    EXPECT_FALSE(update::parseBuildVersion(bad)) << '"' << bad << '"';
}

TEST(AppcastTest, OffersOnlyTheNewestNumericBuildAboveTheRunningOne) {
  auto item = [](std::optional<std::string> version, std::string url) {
    AppcastItem i;
    i.versionString = std::move(version);
    i.enclosureUrl = std::move(url);
    return i;
  };
  // "beta" and the item with no version are not numeric builds and are skipped. "11.9" is below
  // "12".
  std::vector<AppcastItem> items = {item("8", "eight"), item("12", "twelve"), item("beta", "beta"),
                                    item(std::nullopt, "none"), item("11.9", "eleven")};
  auto running = [](const char* v) { return *update::parseBuildVersion(v); };
  // Running build 7 has three candidates above it: 8, 11.9 and 12. The newest, 12, wins.
  EXPECT_EQ(update::newestItemAbove(items, running("7"))->enclosureUrl, "twelve");
  EXPECT_FALSE(update::newestItemAbove(items, running("12"))) << "the same build is no update";
  EXPECT_FALSE(update::newestItemAbove(items, running("13"))) << "never a downgrade";
  // With no numeric build in the list, nothing is offered, even above 0.
  EXPECT_FALSE(update::newestItemAbove({item("beta", "b"), item(std::nullopt, "n")}, running("0")));
}

}  // namespace
