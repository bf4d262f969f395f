#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/UISubscription.h"

namespace norvale {

// Observers keyed by registration, for the UI implementations and fakes.
// notify() calls each observer registered when it starts and still
// registered when its turn comes, so an observer may drop itself or another
// one, or add new ones (those wait for the next notify). Main thread only.
template <typename... Args>
class ObserverList {
 public:
  ObserverList() : entries_(std::make_shared<Map>()) {}

  UISubscription add(std::function<void(Args...)> observer) {
    auto id = nextID_++;
    (*entries_)[id] = std::make_shared<std::function<void(Args...)>>(std::move(observer));
    std::weak_ptr<Map> weak = entries_;
    return UISubscription([weak, id] {
      if (auto entries = weak.lock()) entries->erase(id);
    });
  }

  void notify(Args... args) {
    std::vector<std::uint64_t> ids;
    for (auto& [id, _] : *entries_) ids.push_back(id);
    auto keep = entries_;
    for (auto id : ids) {
      auto found = keep->find(id);
      if (found == keep->end()) continue;
      auto observer = found->second;  // survives its own removal
      (*observer)(args...);
    }
  }

  bool empty() const { return entries_->empty(); }
  std::size_t size() const { return entries_->size(); }

 private:
  using Map = std::map<std::uint64_t, std::shared_ptr<std::function<void(Args...)>>>;
  std::shared_ptr<Map> entries_;
  std::uint64_t nextID_ = 1;
};

}  // namespace norvale
