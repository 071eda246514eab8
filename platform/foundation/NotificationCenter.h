#pragma once
// In-process notifications: named, with an optional sending object (compared
// by identity) and user information. Posting calls the matching observers
// synchronously on the posting thread, in the order they were added.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace foundation {

struct Notification {
  std::string name;
  const void* object = nullptr;
  Value userInfo;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using Token = uint64_t;

  static NotificationCenter& defaultCenter();

  // `owner` groups observers for removal; a null `object` matches every sender,
  // an empty `name` every name.
  Token addObserver(const void* owner, std::string name, const void* object, Handler handler);
  void removeObserver(const void* owner);
  void removeObserver(const void* owner, const std::string& name, const void* object = nullptr);
  void removeObserverToken(Token token);
  void post(const std::string& name, const void* object = nullptr, const Value& userInfo = Value());
  size_t observerCount() const;

 private:
  struct Observer {
    Token token;
    const void* owner;
    std::string name;
    const void* object;
    std::shared_ptr<Handler> handler;
  };
  mutable std::mutex mutex_;
  std::vector<Observer> observers_;
  Token next_ = 1;
};

}  // namespace foundation
