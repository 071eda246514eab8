/*
 * Keeps observers in a vector guarded by one mutex, each with a token counting up from 1. A post
 * copies the matching tokens and handlers while holding the lock and calls the handlers after
 * releasing it, so a handler may add or remove observers, or post again, without deadlocking.
 * Observers added during a post are not called for that post.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace foundation {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static auto* center = new NotificationCenter;
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const void* owner, std::string name, const void* object,
                                                          Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  Token token = next_++;
  observers_.push_back(
      Observer{token, owner, std::move(name), object, std::make_shared<Handler>(std::move(handler))});
  return token;
}

void NotificationCenter::removeObserver(const void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(observers_, [&](const Observer& o) { return o.owner == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name, const void* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(observers_, [&](const Observer& o) {
    // A null `object` removes that owner's observers of `name` for every sender.
    return o.owner == owner && o.name == name && (object == nullptr || o.object == object);
  });
}

void NotificationCenter::removeObserverToken(Token token) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(observers_, [&](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(const std::string& name, const void* object, const Value& userInfo) {
  std::vector<std::pair<Token, std::shared_ptr<Handler>>> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& o : observers_) {
      if ((o.name.empty() || o.name == name) && (o.object == nullptr || o.object == object))
        matching.emplace_back(o.token, o.handler);
    }
  }
  Notification note{name, object, userInfo};
  for (auto& [token, handler] : matching) {
    // An observer removed by an earlier handler of this post is not called.
    bool stillThere;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stillThere = std::any_of(observers_.begin(), observers_.end(), [&](const Observer& o) { return o.token == token; });
    }
    if (stillThere) (*handler)(note);
  }
}

size_t NotificationCenter::observerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return observers_.size();
}

}  // namespace foundation
