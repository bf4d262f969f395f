#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

// The saved progress of an invitation between its e-mail round trip and its
// acceptance, and its stored form (one canonical JSON object of ten members,
// at most 4096 bytes). A plain value; pure.
struct InvitationResumeRecord {
  enum class Phase { code, verified };  // "CODE", "VERIFIED_AWAITING_ACCEPT"

  static constexpr std::size_t kLimit = 4096;

  std::string origin;
  std::string actor;
  std::string token;
  std::string challenge;
  Phase phase = Phase::code;
  double issuedAt = 0;
  double expiresAt = 0;
  double resendAt = 0;
  std::string acceptKey;

  bool operator==(const InvitationResumeRecord&) const = default;

  // Every time relation holds at `now` (seconds since 1970).
  bool valid(double now) const;
  std::vector<std::uint8_t> encoded() const;
  // Throws InvitationResumeFailure(invalidRecord), or the strict parser's
  // failure unchanged.
  static InvitationResumeRecord decode(std::string_view data, std::string_view origin,
                                       std::string_view actor);
};

}  // namespace norvale
