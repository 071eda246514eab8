/*
 * Builds the inputs the update tests need at run time: Ed25519 keys and signatures, archive bytes
 * assembled entry by entry through libarchive into a string, application folders, appcast XML, and
 * a loopback HTTPS server. Archive helpers turn `ArchiveEntry` lists into bytes that a test can
 * serve from `UpdateServer` under a path with `set`, then fetch at `url`. `snapshotTree` captures
 * a folder before and after an operation, so two maps can be compared. The server's worker thread
 * shares its route table, request counts and held exchanges with the test thread through one
 * mutex.
 */
#pragma once
// What the update tests make at test time: Ed25519 key pairs and signatures,
// archives (including hostile ones) written with libarchive, application
// folders, a snapshot of a folder tree, and an HTTPS server with the test CA
// that answers by path.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Value.h"
#include "support/HostProcess.h"
#include "support/TestHttpServer.h"
#include "support/TestTls.h"

namespace mqtest {

// An Ed25519 key pair made for the test.
class TestSigningKey {
 public:
  // The key is made once here and reused for every `sign` call. A failed keygen throws rather than
  // leaving a null key behind.
  TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("Ed25519 key generation failed");
  }
  std::string publicKeyBase64() const {
    // A raw Ed25519 public key is 32 bytes, so the buffer fits it exactly.
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
    return foundation::base64Encode(raw, length);
  }
  std::string sign(const std::string& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof signature;
    // Ed25519 signs the message in one shot, which is why no digest is passed here and
    // `EVP_DigestSign` is used rather than separate update calls.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(data.data()),
                   data.size());
    return foundation::base64Encode(signature, length);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// One entry to write into a test archive. The Hardlink, Fifo and CharDevice kinds let tests build
// hostile archives.
struct ArchiveEntry {
  enum Kind { File, Folder, Symlink, Hardlink, Fifo, CharDevice } kind = File;
  std::string path;
  std::string contents;  // a file's bytes; a link's target
  // Permission bits only. The file type comes from `kind` in `makeArchive`.
  unsigned mode = 0644;
};

inline ArchiveEntry fileEntry(std::string path, std::string contents, unsigned mode = 0644) {
  return {ArchiveEntry::File, std::move(path), std::move(contents), mode};
}
inline ArchiveEntry folderEntry(std::string path, unsigned mode = 0755) {
  return {ArchiveEntry::Folder, std::move(path), "", mode};
}
inline ArchiveEntry linkEntry(std::string path, std::string target) {
  return {ArchiveEntry::Symlink, std::move(path), std::move(target), 0777};
}

enum class ArchiveFormat { TarGz, Zip };

inline const char* formatName(ArchiveFormat format) { return format == ArchiveFormat::Zip ? "zip" : "tar.gz"; }

// An archive of `entries` in `format` (zip entries deflated), as bytes.
inline std::string makeArchive(const std::vector<ArchiveEntry>& entries, ArchiveFormat format) {
  std::string out;
  archive* writer = archive_write_new();
  if (format == ArchiveFormat::Zip) {
    archive_write_set_format_zip(writer);
  } else {
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
  }
  // Stops libarchive from padding the final block, so the string holds only the bytes the format
  // itself produces.
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* user, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case ArchiveEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.contents.size()));
        break;
      case ArchiveEntry::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case ArchiveEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.contents.c_str());
        break;
      // A hard link is typed as a regular file that points at `contents`. It never gets data,
      // because data is written only for File entries.
      case ArchiveEntry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.contents.c_str());
        break;
      case ArchiveEntry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
      case ArchiveEntry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        // Gives the character device a fixed device number, so the entry carries one.
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    // The header must go before the data. An empty file writes no data call, leaving its size at
    // zero.
    archive_write_header(writer, entry);
    if (e.kind == ArchiveEntry::File && !e.contents.empty())
      archive_write_data(writer, e.contents.data(), e.contents.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

inline std::string makeTarGz(const std::vector<ArchiveEntry>& entries) {
  return makeArchive(entries, ArchiveFormat::TarGz);
}
inline std::string makeZip(const std::vector<ArchiveEntry>& entries) { return makeArchive(entries, ArchiveFormat::Zip); }

// The entries of an application folder whose bundle prints its version.
inline std::vector<ArchiveEntry> applicationEntries(const std::string& version, const std::string& js) {
  // The short version is the version with ".0" added, so "3" becomes "3.0". The feed URL and key
  // fields are empty strings.
  foundation::Value info = foundation::Value::object({{"CFBundleIdentifier", "com.marquell.app"},
                                                      {"CFBundleVersion", version},
                                                      {"CFBundleShortVersionString", version + ".0"},
                                                      {"SUFeedURL", ""},
                                                      {"SUPublicEDKey", ""}});
  // The Resources folder entry comes before the file inside it.
  return {folderEntry("Resources"), fileEntry("Info.json", info.toJson()), fileEntry("Resources/main.jsbundle", js)};
}

// Every path below `root` with its type, mode and contents (or link target).
inline std::map<std::string, std::string> snapshotTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  namespace fs = std::filesystem;
  std::error_code ec;
  // An iteration error ends the walk without a report, so an unreadable tree yields a partial or
  // empty map.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string path = it->path().string();
    struct stat st;
    // `lstat` describes a symlink itself rather than its target, and entries that vanish mid-walk
    // are skipped.
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream description;
    // The mode, in octal, includes the type bits. A regular 0644 file with "hi" becomes "100644
    // hi".
    description << std::oct << st.st_mode << ' ';
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      description << in.rdbuf();
    } else if (S_ISLNK(st.st_mode)) {
      description << fs::read_symlink(path, ec).string();
    }
    // Keys keep the leading separator. Root "/tmp/a" and path "/tmp/a/x" give "/x".
    tree[path.substr(root.size())] = description.str();
  }
  return tree;
}

// If the file can't be opened, nothing is streamed and the result is empty.
inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An HTTPS server on loopback, trusted through the test CA, that answers each
// request by its path from a table the test fills, and counts requests.
class UpdateServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    TestHttpServer::Headers headers{{"Content-Type", "application/octet-stream"}};
    bool chunked = false;  // no Content-Length
    bool held = false;     // answered only by releaseHeld()
  };

  // Plain HTTP when `tls` is false.
  explicit UpdateServer(bool tls = true) : server_(tls ? makeServerTlsContext(trustedTestCa().issue()) : nullptr) {
    thread_ = std::thread([this] { serve(); });
  }
  ~UpdateServer() {
    // The flag is seen within one poll interval of `serve`, so the join returns quickly.
    stopping_ = true;
    thread_.join();
  }

  void set(const std::string& path, Response response) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(response);
  }
  // Answers the requests of held routes that wait.
  void releaseHeld() {
    std::vector<std::pair<std::shared_ptr<TestHttpServer::Exchange>, Response>> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Swapping empties the queue under the lock. Requests held after this point wait for the
      // next call, and answering happens without the lock held.
      held.swap(held_);
    }
    for (auto& [exchange, response] : held) answer(*exchange, response);
  }
  std::string url(const std::string& path) const { return server_.url(path, "localhost"); }
  // Counts are keyed by the exact request target, including any query. Paths that were never
  // requested give 0.
  int requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = counts_.find(path);
    return found == counts_.end() ? 0 : found->second;
  }

 private:
  void serve() {
    while (!stopping_) {
      // Waits at most 0.05 s, so `stopping_` is rechecked regularly even when no request arrives.
      auto exchange = server_.nextExchange(0.05);
      if (!exchange) continue;
      Response response;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every request is counted, including unrouted and held ones.
        ++counts_[exchange->request().target];
        auto found = routes_.find(exchange->request().target);
        // An unrouted path gets 404 with body "missing" and no headers.
        if (found == routes_.end()) response = Response{404, "missing", {}};
        else response = found->second;
        if (response.held) {
          // The exchange is kept alive by its shared pointer until `releaseHeld` answers it.
          held_.emplace_back(exchange, response);
          continue;
        }
      }
      answer(*exchange, response);
    }
  }

  static void answer(TestHttpServer::Exchange& exchange, const Response& response) {
    if (response.chunked) {
      exchange.sendChunkedHead(response.status, response.headers);
      // The body goes out in 1000-byte chunks: 2500 bytes become 1000, 1000 and 500. An empty body
      // sends only the terminator.
      for (size_t at = 0; at < response.body.size(); at += 1000)
        exchange.sendChunk(std::string_view(response.body).substr(at, 1000));
      exchange.endChunks();
    } else {
      exchange.respond(response.status, response.body, response.headers);
    }
  }

  TestHttpServer server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::map<std::string, int> counts_;
  std::vector<std::pair<std::shared_ptr<TestHttpServer::Exchange>, Response>> held_;
};

// An appcast item as the feed writes it; empty fields are left out.
struct FeedItem {
  std::string version;
  std::string shortVersion;
  std::string notes;
  std::string url;
  std::string length;
  std::string signature;
  bool withSignature = true;
};

inline std::string makeFeed(const std::vector<FeedItem>& items) {
  std::string xml =
      R"(<?xml version="1.0" encoding="utf-8"?>)"
      R"(<rss version="2.0" xmlns:mq="https://marquell.app/xmlns/update"><channel><title>Marquell</title>)";
  for (const auto& item : items) {
    xml += "<item><title>Marquell</title>";
    // Only a non-empty version is written, so a test can drop the field by leaving it empty.
    if (!item.version.empty()) xml += "<mq:version>" + item.version + "</mq:version>";
    if (!item.shortVersion.empty()) xml += "<mq:shortVersionString>" + item.shortVersion + "</mq:shortVersionString>";
    if (!item.notes.empty()) xml += "<description><![CDATA[" + item.notes + "]]></description>";
    // The enclosure url is always written, even when empty, and its type is always
    // "application/gzip".
    xml += "<enclosure url=\"" + item.url + "\"";
    if (!item.length.empty()) xml += " length=\"" + item.length + "\"";
    xml += " type=\"application/gzip\"";
    // When `withSignature` is false the attribute is left out. When it is true an empty signature
    // still writes an empty attribute.
    if (item.withSignature) xml += " mq:edSignature=\"" + item.signature + "\"";
    xml += "/></item>";
  }
  return xml + "</channel></rss>";
}

}  // namespace mqtest
