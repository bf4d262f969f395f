// One request head as the login's loopback listener hands it on, read by
// OAuthCallback::code for the listener's port and the expected flow. Either
// a refusal (OAuthFailure(invalidCallback), nothing else) or a one-time code
// of 43 base64url characters from a GET of "/callback?" of at most 8192
// bytes; and a head that passes for this port and flow must be refused for
// any other port or flow.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "features/account/login/OAuthCallback.h"
#include "features/account/login/OAuthFailure.h"

namespace {

using norvale::OAuthCallback;
using norvale::OAuthFailure;

constexpr std::uint16_t kPort = 49152;
constexpr std::string_view kFlow = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";
constexpr std::string_view kOtherFlow = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6c";

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "callback fault: %s\n", what);
  std::abort();
}

std::optional<std::string> codeOf(std::string_view head, std::uint16_t port,
                                  std::string_view flow) {
  try {
    return OAuthCallback::code(head, port, flow);
  } catch (const OAuthFailure& failure) {
    require(failure.kind() == OAuthFailure::Kind::invalidCallback, "refused as another failure");
    return std::nullopt;
  }
}

bool isBase64URL(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> code = codeOf(head, kPort, kFlow);
  if (!code) return 0;

  require(head.size() <= OAuthCallback::maximumHeadBytes, "a head over the limit passed");
  require(head.starts_with("GET /callback?"), "not a GET of the callback path");
  require(head.ends_with("\r\n\r\n"), "the head does not end with an empty line");
  require(code->size() == 43, "the code is not 43 characters long");
  for (char c : *code) require(isBase64URL(c), "the code is not base64url");

  require(!codeOf(head, kPort + 1, kFlow), "passed for another port");
  require(!codeOf(head, kPort - 1, kFlow), "passed for another port");
  require(!codeOf(head, kPort, kOtherFlow), "passed for another flow");
  return 0;
}
