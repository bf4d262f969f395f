/*
 * Keeps status items in memory so that a test can look them up and inspect them. The caller of
 * add() owns the item, while the bar lists a plain pointer that the item's destructor takes out
 * again. The bar must therefore outlive its items.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/StatusItemBar.h"

namespace norvale {

// Test-only: a menu bar that keeps its items in a list. Each item's look and
// every setLook it received are readable; `hostPresent` decides shown().
class FakeStatusItemBar final : public StatusItemBar {
 public:
  class Item final : public StatusItem {
   public:
    Item(FakeStatusItemBar& bar, std::string role, StatusItemLook look)
        : bar_(bar), role(std::move(role)), look(std::move(look)) {}
    ~Item() override { std::erase(bar_.items, this); }
    void setLook(StatusItemLook next) override {
      // Setting an equal look is not counted: looks A, A, B after a start with A leave `changes`
      // at 1.
      if (next == look) return;
      look = std::move(next);
      ++changes;
    }
    bool shown() const override { return bar_.hostPresent; }

    FakeStatusItemBar& bar_;
    std::string role;
    StatusItemLook look;
    int changes = 0;
  };

  std::unique_ptr<StatusItem> add(const std::string& role, StatusItemLook look) override {
    auto item = std::make_unique<Item>(*this, role, std::move(look));
    items.push_back(item.get());
    // Counts items ever added and does not drop when one is destroyed, unlike items.size().
    ++made;
    return item;
  }

  // With several items of one role, the earliest added is returned; null when there is none.
  Item* find(const std::string& role) const {
    auto found = std::find_if(items.begin(), items.end(),
                              [&](const Item* item) { return item->role == role; });
    return found == items.end() ? nullptr : *found;
  }

  void setHostPresent(bool present) {
    // Stored before the callback, so shown() already gives the new answer inside it.
    hostPresent = present;
    if (onShownChanged) onShownChanged();
  }

  bool hostPresent = true;
  std::vector<Item*> items;
  int made = 0;
};

}  // namespace norvale
