#pragma once
// The update feed: an RSS 2.0 appcast whose items carry build and display
// versions, release notes and a signed archive in the namespace below.
//
// Pure functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

inline constexpr const char* kAppcastNamespace = "https://marquell.app/xmlns/update";
// A feed larger than this is refused before it is parsed.
inline constexpr size_t kMaxAppcastBytes = 1 << 20;

struct AppcastItem {
  std::string title;
  // Each may be missing from the feed.
  std::optional<std::string> versionString;         // the build version, compared with "CFBundleVersion"
  std::optional<std::string> displayVersionString;  // shown to the user
  std::optional<std::string> itemDescription;       // the release notes
  std::string enclosureUrl;
  uint64_t enclosureLength = 0;  // 0: not declared
  std::optional<std::string> edSignature;  // base64 Ed25519 signature of the whole archive
};

// The items of `xml`, in feed order; nothing (with `error`) when it is not a
// well-formed RSS document. Entity declarations are refused, so no entity is
// ever expanded or fetched.
std::optional<std::vector<AppcastItem>> parseAppcast(std::string_view xml, std::string* error = nullptr);

// A version of dot-separated decimal parts ("7", "1.4.10"), or nothing.
std::optional<std::vector<std::string>> parseBuildVersion(std::string_view text);
// Compares part by part as numbers (of any length); a missing part counts as 0.
int compareBuildVersions(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The item with the highest build version above `runningVersion`; items
// without a numeric version are skipped. Nothing when none is newer.
std::optional<AppcastItem> newestItemAbove(const std::vector<AppcastItem>& items,
                                           const std::vector<std::string>& runningVersion);

}  // namespace update
