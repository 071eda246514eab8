#pragma once
// Safe extraction of an update archive (tar or zip, optionally compressed)
// into a folder of its own. Any thread; the caller owns the destination.
//
// Accepted: regular files, folders, and symbolic links whose target, resolved
// from the link's folder (following links already in the tree), stays inside
// the destination. Refused, failing the whole extraction: absolute paths,
// ".." components, hard links, devices, FIFOs and sockets, and archives that
// unpack to more than their limits (below). No owner is
// restored and no mode goes above 0755; the owner can always read and write
// what was extracted, so the tree can be removed again.
#include <cstdint>
#include <functional>
#include <string>

namespace update {

// What an archive may unpack to: its files' bytes at most this many times
// the archive's own size and never above the cap, and at most this many
// entries (folders and links included).
inline constexpr uint64_t kMaxExtractedSizeFactor = 20;
inline constexpr uint64_t kMaxExtractedBytes = 2ull << 30;
inline constexpr uint64_t kMaxArchiveEntries = 100000;

struct ExtractionLimits {
  uint64_t maxBytes = 0;
  uint64_t maxEntries = 0;
  // The limits above for an archive of `archiveBytes`.
  static ExtractionLimits forArchiveOfSize(uint64_t archiveBytes);
};

// `progress` receives the fraction of the archive read after each entry.
// Past either limit the extraction fails. On failure the destination may hold
// part of the archive; the caller removes it.
bool extractArchive(const std::string& archivePath, const std::string& destination, const ExtractionLimits& limits,
                    const std::function<void(double)>& progress, std::string* error);
// With the limits for the archive's size.
bool extractArchive(const std::string& archivePath, const std::string& destination,
                    const std::function<void(double)>& progress, std::string* error);

// Whether the symbolic-link chain starting at `relativePath` inside `root`
// stays inside `root` (components missing on disk are taken as written).
bool resolvesInside(const std::string& root, const std::string& relativePath);

// Removes `path` and everything below it without following links. Answers
// false when something stayed.
bool removeTree(const std::string& path);

}  // namespace update
