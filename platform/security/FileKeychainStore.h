#pragma once
// The file-based keychain: every item of the store in one file, encrypted as
// a whole with AES-256-GCM under a 256-bit key kept in a second file.
//
//   <path>      "MQKCHN01", 12-byte nonce, ciphertext, 16-byte tag (mode 0600)
//   <path>.key  32 random bytes (mode 0600)
//
// Both files live in a folder of mode 0700 and are created on the first add.
// Each write goes through a temporary file and a rename, so a crash leaves the
// old or the new file, never a part of one. A file that cannot be decrypted
// (a missing key, a damaged or foreign file) is never overwritten: every call
// answers errSecDecode until it is repaired or removed.
//
// Threading: calls are serialised by the store's mutex, and across processes
// by an advisory lock on the folder.
#include <mutex>
#include <string>
#include <vector>

#include "platform/security/Keychain.h"

namespace security {

class FileKeychainStore : public KeychainStore {
 public:
  // `path` is the items file; empty when there is no Library folder, in which
  // case every call answers errSecNoSuchKeychain.
  explicit FileKeychainStore(std::string path);
  // <Library>/Keychains/marquell.keychain, or empty without a Library folder.
  static std::string defaultPath();

  const std::string& path() const { return path_; }
  std::string keyPath() const { return path_ + ".key"; }

  OSStatus add(const std::string& service, const std::string& account, const std::string& data,
               const std::string& accessible) override;
  OSStatus update(const ItemSelector& selector, const std::string& data) override;
  OSStatus remove(const ItemSelector& selector) override;
  OSStatus copyFirst(const ItemSelector& selector, std::string* data) override;

 private:
  struct Item {
    std::string service, account, data, accessible;
  };
  class Session;

  std::string path_;
  std::mutex mutex_;
};

}  // namespace security
