#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// Decides whether the bytes of one HTTP request head received by the login
// callback listener are exactly the browser's redirect for the current login
// attempt, and if so gives its one-time code.
//
// A pure function of untrusted bytes: it keeps no state, refuses rather than
// repairs, and bounds its work by refusing heads over 8192 bytes before
// decoding anything. Any thread.
class OAuthCallback {
 public:
  static constexpr std::size_t maximumHeadBytes = 8192;

  OAuthCallback() = delete;

  // `header` is the head as received, ending with the empty line; `port` the
  // listener's port; `flowID` the flow id the callback must carry. Every
  // refusal throws OAuthFailure(invalidCallback).
  static std::string code(std::string_view header, std::uint16_t port, std::string_view flowID);
  // The same decision for the callback listener, which hands over each
  // request head it receives: the code, or nothing for a refused request.
  static std::optional<std::string> accepted(std::string_view header, std::uint16_t port,
                                             std::string_view flowID);
};

}  // namespace norvale
