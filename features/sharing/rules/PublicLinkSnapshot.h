#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "features/sharing/rules/PublicLinkAudience.h"

namespace norvale {

// What the public link section shows.
struct PublicLinkSnapshot {
  enum class Phase { loading, ready, saving, unknown, error, denied };

  static constexpr const char* kChecking = "リンクの共有範囲を確認しています…";

  Phase phase = Phase::loading;
  PublicLinkAudience audience = PublicLinkAudience::privateOnly;  // last accepted
  std::optional<PublicLinkAudience> pendingAudience;              // requested, unconfirmed
  bool loaded = false;
  std::int64_t version = 0;
  bool canCopy = false;
  // The link itself while it can be copied, for the user to see.
  std::optional<std::string> url;
  std::string status = kChecking;
};

}  // namespace norvale
