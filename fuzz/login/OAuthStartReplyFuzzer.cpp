// The service's reply to a login start, read as the login reads it: the
// strict parse under the login's reply limit, a JSON object, then
// OAuthStart::fromReply for each provider at a fixed wall-clock time. Either
// a refusal (BridgeFailure from the parse; OAuthFailure invalidResponse or
// expired from the check, nothing else) or a start whose flow id is the
// reply's in canonical lower-case form and whose page is the reply's https
// URL, passed for one provider only, and refused as expired 660 s later.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto/UUID.h"
#include "base/json/BridgeFailure.h"
#include "base/json/StrictJSON.h"
#include "features/account/login/NativeOAuthLogin.h"
#include "features/account/login/OAuthFailure.h"
#include "features/account/login/OAuthStart.h"

namespace {

using namespace std::chrono_literals;
using norvale::Nanoseconds;
using norvale::OAuthFailure;
using norvale::OAuthProvider;
using norvale::OAuthStart;

// 2026-01-02T03:04:05Z
constexpr Nanoseconds kNow = std::chrono::seconds(1767323045);

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "start reply fault: %s\n", what);
  std::abort();
}

// The start, or the kind of the refusal.
struct Outcome {
  std::optional<OAuthStart> start;
  std::optional<OAuthFailure::Kind> refusal;
};

Outcome startOf(const nlohmann::json& reply, OAuthProvider provider, Nanoseconds now) {
  try {
    return {OAuthStart::fromReply(reply, provider, now), std::nullopt};
  } catch (const OAuthFailure& failure) {
    require(failure.kind() == OAuthFailure::Kind::invalidResponse ||
                failure.kind() == OAuthFailure::Kind::expired,
            "refused as another failure");
    return {std::nullopt, failure.kind()};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  nlohmann::json reply;
  try {
    reply = norvale::StrictJSON::parse(body, norvale::NativeOAuthLogin::maximumReplyBytes);
  } catch (const norvale::BridgeFailure&) {
    return 0;
  }
  if (!reply.is_object()) return 0;

  int passed = 0;
  for (OAuthProvider provider : {OAuthProvider::google, OAuthProvider::microsoft}) {
    const Outcome outcome = startOf(reply, provider, kNow);
    if (!outcome.start) continue;
    ++passed;
    const OAuthStart& start = *outcome.start;
    const auto flow = norvale::crypto::UUID::parse(reply.at("flow_id").get<std::string>());
    require(flow && flow->lowercaseString() == start.flowID, "the flow id is not the reply's");
    require(start.url == reply.at("authorization_url").get<std::string>(),
            "the page is not the reply's");
    require(start.url.starts_with("https://"), "the page is not an https URL");
    require(startOf(reply, provider, kNow + 660s).refusal == OAuthFailure::Kind::expired,
            "the offer outlives 660 s");
  }
  require(passed <= 1, "passed for both providers");
  return 0;
}
