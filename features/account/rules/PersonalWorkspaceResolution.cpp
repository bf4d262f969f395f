/*
 * Turns a workspace reply into one outcome or throws. parse() checks the outer object, the actor
 * and the status first, then each entry, and last whether status and list fit together, so no
 * outcome is chosen from a reply that is only partly checked.
 */
#include "features/account/rules/PersonalWorkspaceResolution.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {

namespace {

constexpr std::size_t kMostWorkspaces = 100;

[[noreturn]] void invalid() {
  throw SessionFailure(SessionFailure::Kind::invalidConfiguration);
}

// Takes the pointer from member() as it is, so a null one or another JSON type simply counts as no
// match.
bool isText(const nlohmann::json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The result refers into the reply and lives only as long as that does.
const std::string& canonicalID(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) invalid();
  const std::string& text = value->get_ref<const std::string&>();
  if (!crypto::UUID::isCanonical(text)) invalid();
  return text;
}

}  // namespace

PersonalWorkspaceResolution PersonalWorkspaceResolution::parse(const nlohmann::json& reply,
                                                               std::string_view actor) {
  if (!reply.is_object() || !keys(reply, {"user_id", "pilot_status", "workspaces"})) invalid();
  if (canonicalID(member(reply, "user_id")) != actor) invalid();
  const nlohmann::json* status = member(reply, "pilot_status");
  if (!isText(status, "NONE") && !isText(status, "ACTIVE") && !isText(status, "REVOKED")) invalid();
  const nlohmann::json* workspaces = member(reply, "workspaces");
  if (workspaces == nullptr || !workspaces->is_array() || workspaces->size() > kMostWorkspaces)
    invalid();

  // Finds repeated ids and later supplies the id of the single workspace.
  std::set<std::string> seen;
  for (const nlohmann::json& entry : *workspaces) {
    if (!entry.is_object() || !keys(entry, {"id", "kind", "role", "version"})) invalid();
    if (!seen.insert(canonicalID(member(entry, "id"))).second) invalid();
    if (!isText(member(entry, "kind"), "PERSONAL") || !isText(member(entry, "role"), "OWNER"))
      invalid();
    if (!integer(member(entry, "version"), 1, kMaxSafeInteger)) invalid();
  }

  // get_ref needs a string here, which the isText() checks above have established.
  const std::string& pilot = status->get_ref<const std::string&>();
  // Only an ACTIVE user may have entries; NONE or REVOKED with even one valid entry is rejected.
  if (pilot != "ACTIVE" && !workspaces->empty()) invalid();
  PersonalWorkspaceResolution resolution;
  if (pilot == "NONE") {
    resolution.kind = Kind::admissionRequired;
  } else if (pilot == "REVOKED") {
    resolution.kind = Kind::revoked;
  } else if (workspaces->size() == 1) {
    resolution.kind = Kind::ready;
    // One entry passed the loop, so the set holds exactly its id.
    resolution.id = *seen.begin();
  } else {
    // With ACTIVE, no entries give preparing, and two or more give ambiguous.
    resolution.kind = workspaces->empty() ? Kind::preparing : Kind::ambiguous;
  }
  return resolution;
}

}  // namespace norvale
