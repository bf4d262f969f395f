#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// A saved template the editor offers to the recording's catalogue.
struct TemplateEditingSelection {
  std::string id;
  std::int64_t version = 0;
  std::string name;
  bool operator==(const TemplateEditingSelection&) const = default;
};

}  // namespace norvale
