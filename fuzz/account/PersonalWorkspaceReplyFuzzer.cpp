// The reply of the personal workspace query, read as workspace resolution
// reads it for a fixed signed-in user. Besides surviving every input under
// the sanitizers, it holds these properties:
//   - the only refusal is SessionFailure(invalidConfiguration);
//   - an accepted reply names the signed-in user and lists at most 100
//     workspaces, with a status that agrees with the outcome: "ACTIVE" for
//     ready, preparing and ambiguous (by the number of workspaces), "NONE"
//     and "REVOKED" only with none;
//   - only ready carries an id, and it is the one listed workspace's id in
//     canonical lower-case form;
//   - the answer depends on the reply's value, not its spelling.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto/UUID.h"
#include "base/json/BridgeFailure.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/account/rules/PersonalWorkspaceResolution.h"
#include "features/session/rules/SessionFailure.h"

namespace {

using json = nlohmann::json;
using norvale::PersonalWorkspaceResolution;
using Kind = PersonalWorkspaceResolution::Kind;

constexpr std::size_t kParseLimit = 1 << 20;
constexpr const char* kActor = "3e0d4c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c";

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "workspace reply fault: %s\n", what);
  std::abort();
}

std::optional<PersonalWorkspaceResolution> resolve(const json& reply) {
  try {
    return PersonalWorkspaceResolution::parse(reply, kActor);
  } catch (const norvale::SessionFailure& failure) {
    require(failure.kind() == norvale::SessionFailure::Kind::invalidConfiguration,
            "refused as another session failure");
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json reply;
  try {
    reply = norvale::StrictJSON::parse(std::string_view(reinterpret_cast<const char*>(data), size),
                                       kParseLimit);
  } catch (const norvale::BridgeFailure&) {
    return 0;
  }
  const std::optional<PersonalWorkspaceResolution> outcome = resolve(reply);
  require(resolve(norvale::StrictJSON::parse(norvale::canonicalJSONData(reply), kParseLimit)) ==
              outcome,
          "the canonical spelling of the reply answers otherwise");
  if (!outcome) return 0;

  require(reply.is_object() && reply.size() == 3, "accepted a reply without its three keys");
  require(reply.at("user_id") == kActor, "accepted a reply for another user");
  const json& workspaces = reply.at("workspaces");
  require(workspaces.is_array() && workspaces.size() <= 100, "accepted an oversized list");
  const std::string status = reply.at("pilot_status");
  switch (outcome->kind) {
    case Kind::ready: {
      require(status == "ACTIVE" && workspaces.size() == 1, "ready without one active workspace");
      const json& listed = workspaces[0].at("id");
      const std::optional<norvale::crypto::UUID> uuid =
          listed.is_string() ? norvale::crypto::UUID::parse(listed.get<std::string>())
                             : std::nullopt;
      require(outcome->id && uuid && *outcome->id == uuid->lowercaseString(),
              "ready names another id");
      require(norvale::crypto::UUID::isCanonical(*outcome->id), "ready id not canonical");
      break;
    }
    case Kind::preparing:
      require(status == "ACTIVE" && workspaces.empty(), "preparing with workspaces");
      break;
    case Kind::ambiguous:
      require(status == "ACTIVE" && workspaces.size() >= 2, "ambiguous without two workspaces");
      break;
    case Kind::admissionRequired:
      require(status == "NONE" && workspaces.empty(), "admission required with workspaces");
      break;
    case Kind::revoked:
      require(status == "REVOKED" && workspaces.empty(), "revoked with workspaces");
      break;
  }
  require(outcome->kind == Kind::ready || !outcome->id, "an id without ready");
  return 0;
}
