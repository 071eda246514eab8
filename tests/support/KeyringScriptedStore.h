#pragma once
// A keychain store for tests: records every call it receives and answers the
// statuses a test chose for each kind of call; calls with no chosen status go
// to an optional real store behind it (or answer errSecItemNotFound).
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/security/Keychain.h"

namespace mqtest {

class KeyringScriptedStore : public security::KeychainStore {
 public:
  struct Call {
    std::string op;  // "add", "update", "remove", "copy"
    std::optional<std::string> service, account;
    std::string data, accessible;
  };

  explicit KeyringScriptedStore(std::shared_ptr<security::KeychainStore> behind = nullptr)
      : behind_(std::move(behind)) {}

  // Every later call of `op` answers `status` without reaching the store behind.
  void answer(const std::string& op, security::OSStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_[op] = status;
  }
  void answerAll(security::OSStatus status) {
    for (const char* op : {"add", "update", "remove", "copy"}) answer(op, status);
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.op);
    return out;
  }

  security::OSStatus add(const std::string& service, const std::string& account, const std::string& data,
                         const std::string& accessible) override {
    if (auto s = record({"add", service, account, data, accessible})) return *s;
    return behind_ ? behind_->add(service, account, data, accessible) : security::errSecSuccess;
  }
  security::OSStatus update(const security::ItemSelector& sel, const std::string& data) override {
    if (auto s = record({"update", sel.service, sel.account, data, ""})) return *s;
    return behind_ ? behind_->update(sel, data) : security::errSecItemNotFound;
  }
  security::OSStatus remove(const security::ItemSelector& sel) override {
    if (auto s = record({"remove", sel.service, sel.account, "", ""})) return *s;
    return behind_ ? behind_->remove(sel) : security::errSecItemNotFound;
  }
  security::OSStatus copyFirst(const security::ItemSelector& sel, std::string* data) override {
    if (auto s = record({"copy", sel.service, sel.account, "", ""})) return *s;
    return behind_ ? behind_->copyFirst(sel, data) : security::errSecItemNotFound;
  }

 private:
  std::optional<security::OSStatus> record(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string op = call.op;
    calls_.push_back(std::move(call));
    auto it = scripted_.find(op);
    if (it == scripted_.end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<security::KeychainStore> behind_;
  mutable std::mutex mutex_;
  std::map<std::string, security::OSStatus> scripted_;
  std::vector<Call> calls_;
};

}  // namespace mqtest
