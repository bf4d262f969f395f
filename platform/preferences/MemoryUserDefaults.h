#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/preferences/UserDefaults.h"

namespace norvale {

// The preference store in memory, for tests: the same contract as the file
// store, with a switch that makes every write fail.
class MemoryUserDefaults final : public UserDefaults {
 public:
  std::optional<nlohmann::json> value(std::string_view key) const override;
  bool setValue(std::string_view key, const nlohmann::json& value) override;
  bool removeValue(std::string_view key) override;
  std::uint64_t revision() const override { return writes_; }

  // While true, setValue and removeValue change nothing and answer false.
  bool failWrites = false;
  std::size_t writeCount() const { return writes_; }

 private:
  std::map<std::string, nlohmann::json, std::less<>> values_;
  std::size_t writes_ = 0;
};

}  // namespace norvale
