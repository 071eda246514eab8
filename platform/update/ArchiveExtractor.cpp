/*
 * Unpacks a tar or zip update archive, compressed or not, into an existing staging folder with
 * libarchive, checking each entry before it is written. Entry paths are made relative and may not
 * climb out; hard links and special files are refused. A link's target is walked by resolvesInside
 * through the files already on disk. Sizes and entry counts are held to ExtractionLimits, and
 * modes and owners are rewritten. After the last entry every link is checked once more, because
 * later entries can change what an earlier link passes through. removeTree reports whether the
 * path is gone.
 */
#include "platform/update/ArchiveExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace update {

namespace {

// A chain of links longer than this is refused, as the kernel does.
constexpr int kMaxLinkHops = 40;

// Empty parts are dropped: "a//b/" gives [a, b] and "" gives nothing. The loop runs while start <=
// size so that the part after the last slash is taken.
std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The entry's path relative to the destination, or nothing when it is
// absolute or climbs with "..". "." components go; an empty result is the
// destination itself.
std::optional<std::string> relativeEntryPath(const char* raw) {
  // "./a/./b" gives "a/b" and "./" gives "". Any "..", even in "a/../b", which stays inside,
  // refuses the path.
  if (!raw) return std::nullopt;
  std::string_view path = raw;
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::string out;
  for (const auto& part : components(path)) {
    if (part == "..") return std::nullopt;
    if (part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// "bin/tool" gives "bin"; a name without a slash gives "", the destination itself.
std::string parentOf(const std::string& relative) {
  size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// libarchive's reason for the last failure on `handle`. Some of its failures
// (a zip header it rejects, a gzip stream cut inside its trailer) leave no
// message at all.
std::string reasonOf(archive* handle) {
  const char* message = archive_error_string(handle);
  return message && *message ? message : "the archive reader gave no reason";
}

// Both handles are freed on every return from extractArchive, early failures included.
struct ReadArchive {
  archive* handle = archive_read_new();
  ~ReadArchive() { archive_read_free(handle); }
};
struct WriteDisk {
  archive* handle = archive_write_disk_new();
  ~WriteDisk() { archive_write_free(handle); }
};

}  // namespace

// Walks the path below root one component at a time, with a stack of the folders entered. A ".."
// that would leave root fails. Each name is looked up with lstat; a name that does not exist yet,
// or is no link, is entered as a plain folder. A link's target is put in front of the remaining
// parts, so it is resolved from the link's own folder. Example: root/a/l pointing to "../b",
// reached with position [a], leaves pending [.., b] and ends at [b], inside.
bool resolvesInside(const std::string& root, const std::string& relativePath) {
  std::vector<std::string> position;  // where the walk stands, below root
  std::deque<std::string> pending = components(relativePath);
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (position.empty()) return false;
      position.pop_back();
      continue;
    }
    std::string candidate = root;
    for (const auto& p : position) candidate += "/" + p;
    candidate += "/" + part;
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      position.push_back(std::move(part));
      continue;
    }
    // Counts every link followed on the walk, so a loop of links ends here.
    if (++hops > kMaxLinkHops) return false;
    char target[PATH_MAX];
    ssize_t length = ::readlink(candidate.c_str(), target, sizeof target - 1);
    if (length < 0) return false;
    std::string_view text(target, static_cast<size_t>(length));
    // An absolute or empty target cannot be judged against root.
    if (text.empty() || text.front() == '/') return false;
    // The link's target replaces it, read from the link's own folder.
    auto replacement = components(text);
    pending.insert(pending.begin(), replacement.begin(), replacement.end());
  }
  return true;
}

// Errors from remove_all are ignored; the result is only whether lstat still finds the path. A
// tree removed in part gives false, and a path already missing gives true.
bool removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0;
}

ExtractionLimits ExtractionLimits::forArchiveOfSize(uint64_t archiveBytes) {
  // The product is capped at kMaxExtractedBytes, and the bound is tested by division before
  // multiplying, so archiveBytes * kMaxExtractedSizeFactor can never overflow.
  uint64_t bytes = archiveBytes > kMaxExtractedBytes / kMaxExtractedSizeFactor ? kMaxExtractedBytes
                                                                               : archiveBytes * kMaxExtractedSizeFactor;
  return ExtractionLimits{bytes, kMaxArchiveEntries};
}

bool extractArchive(const std::string& archivePath, const std::string& destination,
                    const std::function<void(double)>& progress, std::string* error) {
  // The archive's size is needed first, to derive the limits.
  struct stat archiveStat;
  if (::stat(archivePath.c_str(), &archiveStat) != 0) {
    if (error) *error = "the downloaded update cannot be read";
    return false;
  }
  return extractArchive(archivePath, destination,
                        ExtractionLimits::forArchiveOfSize(static_cast<uint64_t>(archiveStat.st_size)), progress,
                        error);
}

bool extractArchive(const std::string& archivePath, const std::string& destination, const ExtractionLimits& limits,
                    const std::function<void(double)>& progress, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  char resolved[PATH_MAX];
  // Links in the destination's own path would trip the link check below.
  if (!::realpath(destination.c_str(), resolved)) return fail("the staging folder is missing");
  const std::string root = resolved;

  struct stat archiveStat;
  if (::stat(archivePath.c_str(), &archiveStat) != 0) return fail("the downloaded update cannot be read");
  // Only the denominator of the progress fraction.
  const double archiveSize = static_cast<double>(archiveStat.st_size);

  ReadArchive reader;
  archive_read_support_format_tar(reader.handle);
  archive_read_support_format_zip(reader.handle);
  archive_read_support_filter_gzip(reader.handle);
  archive_read_support_filter_bzip2(reader.handle);
  archive_read_support_filter_xz(reader.handle);
  archive_read_support_filter_zstd(reader.handle);
  if (archive_read_open_filename(reader.handle, archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
    return fail("the update archive cannot be opened: " + reasonOf(reader.handle));

  WriteDisk writer;
  // No owners, ACLs, attributes or flags; modes as masked below. The secure
  // flags repeat the checks made here, as a second line.
  archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                    ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                    ARCHIVE_EXTRACT_SECURE_SYMLINKS);

  const std::string tooLarge = "the update archive unpacks to more than " + std::to_string(limits.maxBytes) + " bytes";
  uint64_t entries = 0, extractedBytes = 0;
  // The relative paths of all links, kept for the check after the last entry.
  std::vector<std::string> links;
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.handle, &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN and above go on; only failed and fatal reads stop.
    if (status < ARCHIVE_WARN)
      return fail("the update archive is damaged: " + reasonOf(reader.handle));
    // Counted before the check, so the entry after the first limits.maxEntries fails.
    if (++entries > limits.maxEntries)
      return fail("the update archive holds more than " + std::to_string(limits.maxEntries) + " entries");
    const char* rawPath = archive_entry_pathname(entry);
    auto relative = relativeEntryPath(rawPath);
    std::string shown = rawPath ? rawPath : "";
    if (!relative) return fail("the update archive holds a path outside its folder: " + shown);
    if (archive_entry_hardlink(entry)) return fail("the update archive holds a hard link: " + shown);
    mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return fail("the update archive holds a special file: " + shown);
    // An entry such as "./" names the destination, which only a folder may do.
    if (relative->empty()) {
      if (type != AE_IFDIR) return fail("the update archive holds a path outside its folder: " + shown);
      continue;  // the folder itself
    }
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      std::string_view text = target ? target : "";
      if (text.empty() || text.front() == '/')
        return fail("the update archive holds a link out of its folder: " + shown);
      std::string joined = parentOf(*relative);
      // The target is read from the link's folder: a link "bin/tool" pointing to "../lib/tool"
      // gives "bin/../lib/tool", walked from root.
      joined += joined.empty() ? std::string(text) : "/" + std::string(text);
      if (!resolvesInside(root, joined)) return fail("the update archive holds a link out of its folder: " + shown);
      links.push_back(*relative);
    }
    // A size the header declares is refused before the file is made.
    if (type == AE_IFREG && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<uint64_t>(archive_entry_size(entry)) > limits.maxBytes - extractedBytes)
      return fail(tooLarge);
    // The 0755 mask drops set-id and sticky bits and write access for group and others, and the
    // owner always keeps read and write (and search on folders). A file with 04777 becomes 0755, a
    // file with 0444 becomes 0644, and a folder with 0000 becomes 0700.
    mode_t permissions = archive_entry_perm(entry) & 0755;
    permissions |= type == AE_IFDIR ? 0700 : 0600;
    archive_entry_set_perm(entry, permissions);
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    std::string target = root + "/" + *relative;
    // The writer takes the absolute path under root, so the working directory plays no part.
    archive_entry_set_pathname(entry, target.c_str());

    if (archive_write_header(writer.handle, entry) < ARCHIVE_WARN)
      return fail("the update cannot be extracted: " + reasonOf(writer.handle));
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      // Only growth past this end is counted, so blocks that overlap are not counted twice.
      uint64_t entryBytes = 0;  // the file's length so far, holes included
      for (;;) {
        int read = archive_read_data_block(reader.handle, &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read < ARCHIVE_WARN)
          return fail("the update archive is damaged: " + reasonOf(reader.handle));
        if (offset < 0) return fail(std::string("the update archive is damaged: ") + shown);
        // Blocks at offset 0 and 4096, each of 100 bytes, add 100 and then 4096, because the hole
        // counts toward the limit.
        uint64_t end = static_cast<uint64_t>(offset) + size;
        if (end > entryBytes) {
          if (end - entryBytes > limits.maxBytes - extractedBytes) return fail(tooLarge);
          extractedBytes += end - entryBytes;
          entryBytes = end;
        }
        if (archive_write_data_block(writer.handle, block, size, offset) < ARCHIVE_WARN)
          return fail("the update cannot be extracted: " + reasonOf(writer.handle));
      }
    }
    if (archive_write_finish_entry(writer.handle) < ARCHIVE_WARN)
      return fail("the update cannot be extracted: " + reasonOf(writer.handle));
    // Compressed bytes read so far over the file's size, capped at 1.0, reported once per entry.
    if (progress && archiveSize > 0) {
      double done = static_cast<double>(archive_filter_bytes(reader.handle, -1)) / archiveSize;
      progress(done > 1.0 ? 1.0 : done);
    }
  }
  // Closing the writer also runs the work libarchive defers on folders, so its failure counts too.
  if (archive_write_close(writer.handle) != ARCHIVE_OK)
    return fail("the update cannot be extracted: " + reasonOf(writer.handle));
  // A later entry may have changed what an earlier link resolves through.
  for (const auto& link : links)
    if (!resolvesInside(root, link)) return fail("the update archive holds a link out of its folder: " + link);
  // True only when every entry was written and every link still resolves inside root.
  return true;
}

}  // namespace update
