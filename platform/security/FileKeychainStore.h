#pragma once
// The file-based keychain: every item of the store in one file, encrypted as
// a whole with AES-256-GCM under a 256-bit key kept in a second file.
//
//   <path>      "MQKCHN01", 12-byte nonce, ciphertext, 16-byte tag (mode 0600)
//   <path>.key  32 random bytes (mode 0600)
//
// Both files live in a folder of mode 0700 and are created on the first add.
// Each write replaces the whole items file through a temporary file and a
// rename, so a crash leaves the old or the new file, never a part of one; the
// first call of a run removes the temporary files that killed runs left. A
// file that cannot be decrypted (a missing key, a damaged or foreign file) is
// never overwritten: every call answers errSecDecode until it is repaired or
// removed, and the system log names the file once for each such damage.
// A replace (the re-creation of an item whose update failed) removes and adds
// in that one write, so a failure or a kill leaves the old items in place.
//
// Threading: calls are serialised by the store's mutex, and across processes
// by an advisory lock on the folder.
#include <mutex>
#include <optional>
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
  OSStatus replace(const ItemSelector& selector, const std::string& service, const std::string& account,
                   const std::string& data, const std::string& accessible) override;

 private:
  struct Item {
    std::string service, account, data, accessible;
  };
  class Session;

  // Removes what `selector` matches (nothing without one) and adds the item,
  // in one write.
  OSStatus replace(const std::optional<ItemSelector>& selector, const std::string& service,
                   const std::string& account, const std::string& data, const std::string& accessible);
  // Logs `file` and what is wrong with it, once for each damage.
  void reportDamage(const std::string& file, const std::string& why);

  std::string path_;
  std::mutex mutex_;
  // Under mutex_.
  std::string reportedDamage_;  // the damage last logged; empty after a good read
  bool leftoversRemoved_ = false;  // the first call that finds the folder removes them
};

}  // namespace security
