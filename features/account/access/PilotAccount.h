#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// One account of the operator window, read from one user object of the
// service; usage counters bounded to 0 … 2^53 − 1. A plain value.
struct PilotAccount {
  std::string id;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> state;
  bool active = false;
  bool suspended = false;
  bool reissue = false;
  std::int64_t openai = 0;
  std::int64_t deepgram = 0;

  bool operator==(const PilotAccount&) const = default;

  // None for a user object missing a required key or with a wrong type.
  static std::optional<PilotAccount> parse(const nlohmann::json& user);
  std::string status() const;
  std::string listTitle() const;
  std::string detail() const;
};

}  // namespace norvale
