#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/SaveFileChooser.h"

namespace norvale {

// Answers every question with `answer` at once and records the names
// proposed.
class FakeSaveFileChooser final : public SaveFileChooser {
 public:
  Task<std::optional<std::string>> choose(std::string name) override {
    proposed.push_back(std::move(name));
    co_return answer;
  }

  std::optional<std::string> answer;
  std::vector<std::string> proposed;
};

}  // namespace norvale
