#pragma once

#include <string>
#include <vector>

namespace norvale {

class GLibTestLoop;

// Test-only: asks status items on the test session's bus what a desktop's
// panel asks. Each call blocks on a thread of its own while `loop` (the
// items' main context) is iterated, so the items can answer.
class StatusNotifierPanelForTesting {
 public:
  struct Entry {
    int id = 0;
    std::string type;
    std::string label;
    bool enabled = false;
  };
  struct Layout {
    unsigned revision = 0;
    std::vector<Entry> entries;
  };

  explicit StatusNotifierPanelForTesting(GLibTestLoop& loop) : loop_(loop) {}

  // A text property of the item at `service`; "<none>" when it has none.
  std::string text(const std::string& service, const char* property);
  std::string toolTip(const std::string& service);
  bool itemIsMenu(const std::string& service);
  std::string menuPath(const std::string& service);
  Layout layout(const std::string& service);
  void click(const std::string& service, int id);
  // Whether the item says its menu changed.
  bool aboutToShow(const std::string& service);

 private:
  GLibTestLoop& loop_;
};

}  // namespace norvale
