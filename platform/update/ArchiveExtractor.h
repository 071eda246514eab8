#pragma once
// Safe extraction of an update archive (tar or zip, optionally compressed)
// into a folder of its own. Any thread; the caller owns the destination.
//
// Accepted: regular files, folders, and symbolic links whose target, resolved
// from the link's folder (following links already in the tree), stays inside
// the destination. Refused, failing the whole extraction: absolute paths,
// ".." components, hard links, devices, FIFOs and sockets. No owner is
// restored and no mode goes above 0755; the owner can always read and write
// what was extracted, so the tree can be removed again.
#include <functional>
#include <string>

namespace update {

// `progress` receives the fraction of the archive read after each entry.
// On failure the destination may hold part of the archive; the caller
// removes it.
bool extractArchive(const std::string& archivePath, const std::string& destination,
                    const std::function<void(double)>& progress, std::string* error);

// Whether the symbolic-link chain starting at `relativePath` inside `root`
// stays inside `root` (components missing on disk are taken as written).
bool resolvesInside(const std::string& root, const std::string& relativePath);

// Removes `path` and everything below it without following links. Answers
// false when something stayed.
bool removeTree(const std::string& path);

}  // namespace update
