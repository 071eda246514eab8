/*
 * Stores keychain items as one sealed file beside a key file, each public call running one Session
 * under the store mutex. A Session takes an flock on the folder, decrypts the items file with the
 * key, parses its JSON into Items, lets the call change that list, then seals the whole list under
 * a fresh nonce and writes it out. Damage goes through reportDamage, which remembers the last
 * report so repeated calls stay quiet.
 */
#include "platform/security/FileKeychainStore.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Value.h"

namespace security {

namespace {

// Checked on read and also authenticated as GCM additional data, so changing it fails decryption.
constexpr char kMagic[] = "MQKCHN01";
constexpr size_t kMagicSize = 8;
// A sealed file is at least 8 + 12 + 16 = 36 bytes; 100 bytes of JSON seal into 136, ciphertext at
// offset 20, tag at 120.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

std::string dirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Absent means only ENOENT at open, so a missing file is told apart from an unusable one.
enum class ReadResult { Ok, Absent, Failed };

// Reads a whole file; tightens its mode to 0600 when others could read it.
// Anything but a regular file fails: the open never waits (a FIFO planted at
// the path would otherwise block the caller, and every call queued behind it,
// until something writes to it) and the type is checked before any read.
ReadResult readSecretFile(const std::string& path, std::string* out) {
  // Unqualified open is the system call here only because this function precedes the decrypting
  // open below, which hides it for later code; O_NOFOLLOW refuses a symlink.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ReadResult::Absent : ReadResult::Failed;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ReadResult::Failed;
  }
  if (st.st_mode & 077) fchmod(fd, 0600);
  out->clear();
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // Interrupted reads are retried; any other error wipes what was already read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      wipe(*out);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  close(fd);
  return ReadResult::Ok;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Writes magic, a fresh random nonce, ciphertext and tag to out; out is left untouched on any
// failure.
bool seal(const std::string& key, const std::string& plain, std::string* out) {
  unsigned char nonce[kNonceSize];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
  CipherCtx c;
  if (!c.ctx) return false;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  int len = 0;
  // The nonce length goes between choosing the cipher and setting key and nonce; the update with a
  // null output feeds the magic as additional data.
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, k, nonce) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic), kMagicSize) != 1)
    return false;
  std::string result(kMagic, kMagicSize);
  result.append(reinterpret_cast<const char*>(nonce), kNonceSize);
  size_t bodyAt = result.size();
  result.resize(bodyAt + plain.size() + kTagSize);
  auto* body = reinterpret_cast<unsigned char*>(result.data() + bodyAt);
  if (EVP_EncryptUpdate(c.ctx, body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1)
    return false;
  int finalLen = 0;
  // GCM emits no bytes at final, so the tag lands right after the plain.size() ciphertext bytes.
  if (EVP_EncryptFinal_ex(c.ctx, body + len, &finalLen) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) != 1) return false;
  *out = std::move(result);
  return true;
}

// plain is set only when the tag verifies; a failed attempt wipes its partial plaintext.
bool open(const std::string& key, const std::string& sealed, std::string* plain) {
  if (sealed.size() < kMagicSize + kNonceSize + kTagSize || sealed.compare(0, kMagicSize, kMagic) != 0) return false;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + kMagicSize);
  const auto* body = nonce + kNonceSize;
  size_t bodySize = sealed.size() - kMagicSize - kNonceSize - kTagSize;
  std::string tag = sealed.substr(sealed.size() - kTagSize);
  CipherCtx c;
  if (!c.ctx) return false;
  int len = 0;
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
      EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic), kMagicSize) != 1)
    return false;
  std::string result(bodySize, '\0');
  if (EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(result.data()), &len, body,
                        static_cast<int>(bodySize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) {
    wipe(result);
    return false;
  }
  int finalLen = 0;
  // Fails alike for a wrong key or a changed magic, body or tag.
  if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(result.data()) + len, &finalLen) != 1) {
    wipe(result);
    return false;
  }
  *plain = std::move(result);
  return true;
}

}  // namespace

// One call's view of the store: holds the folder lock, the key and the
// decrypted items, and wipes the secrets when it ends.
class FileKeychainStore::Session {
 public:
  explicit Session(FileKeychainStore& store) : store_(store), path_(store.path()), keyPath_(store.keyPath()) {}
  // Runs on every return of a store call, so early errors still wipe the secrets and release the
  // flock.
  ~Session() {
    for (auto& item : items) wipe(item.data);
    wipe(key_);
    if (lockFd_ >= 0) close(lockFd_);  // releases the lock
  }

  // Loads the items. With `forAdding` the folder is made when missing; without,
  // a missing folder or file reads as an empty store.
  OSStatus load(bool forAdding) {
    if (path_.empty()) return errSecNoSuchKeychain;
    std::string dir = dirName(path_);
    if (forAdding && !foundation::createDirectories(dir, 0700)) return errSecIO;
    // The folder itself is the lock file. Outside an add a missing folder reads as an empty store
    // with no lock, harmless since such calls then find nothing and write nothing.
    lockFd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (lockFd_ < 0) return errno == ENOENT ? errSecSuccess : errSecIO;
    // The folder is the user's alone, also when something made it wider.
    struct stat st;
    if (fstat(lockFd_, &st) == 0 && (st.st_mode & 077)) fchmod(lockFd_, 0700);
    while (flock(lockFd_, LOCK_EX) != 0) {
      if (errno != EINTR) return errSecIO;
    }
    // Runs once per store and only once the flock is held, so it never overlaps another process's
    // session.
    if (!store_.leftoversRemoved_) {
      foundation::removeLeftoverTemporaryFiles(path_);
      store_.leftoversRemoved_ = true;
    }
    std::string sealed;
    switch (readSecretFile(path_, &sealed)) {
      case ReadResult::Absent:
        // No items file is a healthy empty store; forgetting past damage lets a new damage log
        // again.
        store_.reportedDamage_.clear();
        return errSecSuccess;
      case ReadResult::Failed:
        return errSecIO;
      case ReadResult::Ok:
        break;
    }
    // With no items file the key stays empty here; save reads or makes it.
    switch (readSecretFile(keyPath_, &key_)) {
      case ReadResult::Absent:
        return damaged(keyPath_, "is missing, so " + path_ + " cannot be decrypted");
      case ReadResult::Failed:
        return damaged(keyPath_, "cannot be read as a key");
      case ReadResult::Ok:
        // A wrong-length key is damage rather than an I/O error, and errSecDecode makes every
        // caller return before save, so neither file gets overwritten.
        if (key_.size() != kKeySize) return damaged(keyPath_, "is not a key");
        break;
    }
    std::string plain;
    if (!open(key_, sealed, &plain)) return damaged(path_, "cannot be decrypted with the key in " + keyPath_);
    bool parsed = parse(plain);
    wipe(plain);
    if (!parsed) return damaged(path_, "does not hold keychain items");
    store_.reportedDamage_.clear();
    return errSecSuccess;
  }

  OSStatus save() {
    // Empty only when load found no items file: the key is then read, or made on the first add.
    if (key_.empty()) {
      OSStatus status = loadOrMakeKey();
      if (status != errSecSuccess) return status;
    }
    foundation::Value list = foundation::Value::array();
    for (const auto& item : items) {
      // Base64 lets arbitrary bytes survive JSON; accessible is stored as given.
      list.mutableArray().push_back(foundation::Value::object({
          {"service", foundation::base64Encode(item.service)},
          {"account", foundation::base64Encode(item.account)},
          {"data", foundation::base64Encode(item.data)},
          {"accessible", item.accessible},
      }));
    }
    std::string plain = list.toJson();
    std::string sealed;
    bool ok = seal(key_, plain, &sealed);
    wipe(plain);
    // The encoded secrets inside `list` are wiped with the items' own copies
    // only as far as the allocator reuses them; keep the window short.
    list = foundation::Value();
    if (!ok) return errSecIO;
    return foundation::writeFileAtomically(path_, sealed, 0600) ? errSecSuccess : errSecIO;
  }

  std::vector<Item> items;

 private:
  // Every call answers errSecDecode while a file is damaged; the log names
  // the file, never what it holds.
  OSStatus damaged(const std::string& file, const std::string& why) {
    store_.reportDamage(file, why);
    return errSecDecode;
  }

  // Any entry whose service, account or data is not valid base64 fails the whole parse.
  bool parse(const std::string& plain) {
    auto list = foundation::Value::fromJson(plain);
    if (!list || !list->isArray()) return false;
    for (const auto& entry : list->asArray()) {
      auto service = foundation::base64Decode(entry["service"].asString());
      auto account = foundation::base64Decode(entry["account"].asString());
      auto data = foundation::base64Decode(entry["data"].asString());
      if (!service || !account || !data) return false;
      items.push_back(Item{std::string(service->begin(), service->end()), std::string(account->begin(), account->end()),
                           std::string(data->begin(), data->end()), entry["accessible"].asString()});
      // The Item holds its own copy, so the decoded buffer is cleansed before it is freed.
      OPENSSL_cleanse(data->data(), data->size());
    }
    return true;
  }

  // Reads the key, or makes one when none exists yet. The key file appears
  // whole or not at all: it is written under a temporary name and linked into
  // place, which fails rather than replaces when another writer got there first.
  OSStatus loadOrMakeKey() {
    switch (readSecretFile(keyPath_, &key_)) {
      case ReadResult::Ok:
        return key_.size() == kKeySize ? errSecSuccess : damaged(keyPath_, "is not a key");
      case ReadResult::Failed:
        return errSecIO;
      case ReadResult::Absent:
        break;
    }
    std::string fresh(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), kKeySize) != 1) return errSecIO;
    // The process id keeps two processes off one temporary name; a stale one of this pid is
    // unlinked first so O_EXCL can succeed.
    std::string tmp = keyPath_ + ".new-" + std::to_string(getpid());
    unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
      wipe(fresh);
      return errSecIO;
    }
    // The key must be fully on disk before it is linked into place; a short write counts as
    // failure.
    bool written = fchmod(fd, 0600) == 0 && write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(kKeySize) &&
                   fsync(fd) == 0;
    written = close(fd) == 0 && written;
    // link fails with EEXIST rather than replacing a key another process just made; errno is saved
    // before unlink can change it.
    bool linked = written && link(tmp.c_str(), keyPath_.c_str()) == 0;
    int linkErrno = errno;
    unlink(tmp.c_str());
    if (linked) {
      key_ = std::move(fresh);
      return errSecSuccess;
    }
    wipe(fresh);
    // Lost the race: the winner's key is read and used, so both processes seal with one key.
    if (written && linkErrno == EEXIST) return readSecretFile(keyPath_, &key_) == ReadResult::Ok && key_.size() == kKeySize
                                                   ? errSecSuccess
                                                   : damaged(keyPath_, "is not a key");
    return errSecIO;
  }

  FileKeychainStore& store_;
  std::string path_, keyPath_;
  std::string key_;
  // -1 until load opens the folder; its flock is what orders processes.
  int lockFd_ = -1;
};

FileKeychainStore::FileKeychainStore(std::string path) : path_(std::move(path)) {}

std::string FileKeychainStore::defaultPath() {
  auto library = foundation::libraryDirectory();
  if (!library) return {};
  return foundation::joinPath(foundation::joinPath(*library, "Keychains"), "marquell.keychain");
}

void FileKeychainStore::reportDamage(const std::string& file, const std::string& why) {
  // Every call meets the same damage until someone repairs it: one line for
  // it, and another when either file changes.
  auto identity = [](const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::string("-");
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  // Identity is device, inode, size and modification time, or - for a missing file; replacing the
  // key file changes its inode, so the same damage logs again.
  std::string damage = file + "\n" + why + "\n" + identity(path_) + "\n" + identity(keyPath());
  if (damage == reportedDamage_) return;
  reportedDamage_ = damage;
  foundation::systemLog("[FileKeychain] " + file + " " + why + "; every call to the file keychain answers " +
                        std::to_string(errSecDecode) + " until it is repaired or removed");
}

namespace {

// Takes every item `selector` matches out of `items`, wiping their secrets;
// whether there was one.
template <class Items>
bool removeMatching(Items& items, const ItemSelector& selector) {
  // Each matching item's data is wiped before erase_if drops it.
  const size_t before = items.size();
  std::erase_if(items, [&](auto& item) {
    if (!selector.matches(item.service, item.account)) return false;
    wipe(item.data);
    return true;
  });
  return items.size() != before;
}

}  // namespace

// An add is a replace without selector: nothing is removed before the duplicate check.
OSStatus FileKeychainStore::add(const std::string& service, const std::string& account, const std::string& data,
                                const std::string& accessible) {
  return replace(std::nullopt, service, account, data, accessible);
}

OSStatus FileKeychainStore::replace(const ItemSelector& selector, const std::string& service,
                                    const std::string& account, const std::string& data,
                                    const std::string& accessible) {
  return replace(std::optional<ItemSelector>(selector), service, account, data, accessible);
}

OSStatus FileKeychainStore::replace(const std::optional<ItemSelector>& selector, const std::string& service,
                                    const std::string& account, const std::string& data,
                                    const std::string& accessible) {
  // The mutex orders calls within the process, the Session's flock across processes.
  std::lock_guard<std::mutex> lock(mutex_);
  Session session(*this);
  // load(true) makes the folder, so only add and replace can create the files.
  if (OSStatus status = session.load(true); status != errSecSuccess) return status;
  // The removal and the add land in the one write below, or neither does.
  if (selector) removeMatching(session.items, *selector);
  // The duplicate check follows the removal, so replacing an item with one of the same service and
  // account succeeds.
  for (const auto& item : session.items) {
    if (item.service == service && item.account == account) return errSecDuplicateItem;
  }
  session.items.push_back(Item{service, account, data, accessible});
  return session.save();
}

// Every matching item gets the new data, not only the first; nothing is written when none matches.
OSStatus FileKeychainStore::update(const ItemSelector& selector, const std::string& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  Session session(*this);
  if (OSStatus status = session.load(false); status != errSecSuccess) return status;
  bool found = false;
  for (auto& item : session.items) {
    if (!selector.matches(item.service, item.account)) continue;
    wipe(item.data);
    item.data = data;
    found = true;
  }
  return found ? session.save() : errSecItemNotFound;
}

OSStatus FileKeychainStore::remove(const ItemSelector& selector) {
  std::lock_guard<std::mutex> lock(mutex_);
  Session session(*this);
  if (OSStatus status = session.load(false); status != errSecSuccess) return status;
  // When nothing matched the file is left as it was.
  if (!removeMatching(session.items, selector)) return errSecItemNotFound;
  return session.save();
}

// Copies the first match in file order; the Session destructor then wipes the store's copies,
// leaving only the caller's.
OSStatus FileKeychainStore::copyFirst(const ItemSelector& selector, std::string* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  Session session(*this);
  if (OSStatus status = session.load(false); status != errSecSuccess) return status;
  for (const auto& item : session.items) {
    if (selector.matches(item.service, item.account)) {
      *data = item.data;
      return errSecSuccess;
    }
  }
  return errSecItemNotFound;
}

}  // namespace security
