#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The "summary_choice" of an END control: no summary, the standard template,
// or a selected template at one revision, each with an optional model id.
// Only the factories make one, so every value is well formed. A plain
// value; any thread.
class CaptureSummaryChoice {
 public:
  static const CaptureSummaryChoice& skip();
  // Nothing when `modelID` is given and is not a valid model id.
  static std::optional<CaptureSummaryChoice> standard(std::optional<std::string> modelID);
  // Nothing when the template id is not a canonical lower-case UUID, the
  // revision is outside 1 ... 2^53 - 1, or a given model id is not valid.
  static std::optional<CaptureSummaryChoice> selected(std::string_view templateID,
                                                      std::int64_t revision,
                                                      std::optional<std::string> modelID);
  // 1 to 200 bytes of ASCII letters, digits and . _ : - /, starting with a
  // letter or a digit.
  static bool validModelID(std::string_view modelID);

  bool skipsSummary() const;
  const nlohmann::json& wire() const { return value_; }

  bool operator==(const CaptureSummaryChoice&) const = default;

 private:
  explicit CaptureSummaryChoice(nlohmann::json value) : value_(std::move(value)) {}

  nlohmann::json value_;
};

}  // namespace norvale
