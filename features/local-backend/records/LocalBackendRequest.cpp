/*
 * Turns a start or status request into JSON text and back, refusing any document that departs from
 * the exact shape. Both ways to an instance end in make(): decode() checks the document and hands
 * its fields on, so the rules tying the action to the operation id and digest are enforced there
 * for both. encoded() relies on those rules when it writes the digest of a START.
 */
#include "features/local-backend/records/LocalBackendRequest.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendRecordReading.h"
#include "features/local-backend/records/LocalBackendValidation.h"

namespace norvale {

namespace {
using V = LocalBackendValidation;

[[noreturn]] void refuseRequest() {
  throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidPayload);
}
}  // namespace

std::string_view rawValue(LocalBackendRequest::Action action) {
  return action == LocalBackendRequest::Action::start ? "START" : "STATUS";
}

std::optional<LocalBackendRequest::Action> localBackendRequestAction(std::string_view raw) {
  if (raw == "START") return LocalBackendRequest::Action::start;
  if (raw == "STATUS") return LocalBackendRequest::Action::status;
  return std::nullopt;
}

LocalBackendRequest LocalBackendRequest::make(std::string requestID, std::string installationID,
                                              Action action, std::optional<std::string> operationID,
                                              std::optional<std::string> descriptorSHA256) {
  if (!V::uuid(requestID) || !V::uuid(installationID)) refuseRequest();
  // An absent id passes here because STATUS may go without one; START is held to it below.
  if (operationID && !V::uuid(*operationID)) refuseRequest();
  if (action == Action::start) {
    if (!operationID || !descriptorSHA256 || !V::hex(*descriptorSHA256, 64)) refuseRequest();
  } else if (descriptorSHA256) {
    refuseRequest();
  }
  // The arguments are moved only now, after the last check that reads them.
  LocalBackendRequest request;
  request.requestID_ = std::move(requestID);
  request.installationID_ = std::move(installationID);
  request.action_ = action;
  request.operationID_ = std::move(operationID);
  request.descriptorSHA256_ = std::move(descriptorSHA256);
  return request;
}

LocalBackendRequest LocalBackendRequest::decode(std::string_view data) {
  const nlohmann::json root = V::exactIntegerJSON(data, rawLimit);
  if (!root.is_object()) refuseRequest();
  // The action is read before the key set is checked, because it decides which set applies.
  const std::string* actionText = stringAt(root, "action");
  if (actionText == nullptr) refuseRequest();
  std::optional<Action> action = localBackendRequestAction(*actionText);
  if (!action) refuseRequest();
  static const std::set<std::string, std::less<>> statusKeys = {
      "version", "request_id", "installation_id", "action", "operation_id"};
  static const std::set<std::string, std::less<>> startKeys = {
      "version", "request_id", "installation_id", "action", "operation_id", "descriptor_sha256"};
  // operation_id is in both sets, so a STATUS without an operation must still carry the key with
  // null.
  requireKeySet(root, *action == Action::start ? startKeys : statusKeys);
  if (V::integer(member(root, "version"), 0, kMaxSafeInteger) != 1) refuseRequest();
  std::string requestID = V::uuidValue(member(root, "request_id"));
  std::string installationID = V::uuidValue(member(root, "installation_id"));
  std::optional<std::string> operationID = V::nullableUUID(member(root, "operation_id"));
  std::optional<std::string> digest;
  // For STATUS the digest stays nullopt, which make() demands.
  if (*action == Action::start) digest = V::hashValue(member(root, "descriptor_sha256"));
  return make(std::move(requestID), std::move(installationID), *action, std::move(operationID),
              std::move(digest));
}

std::string LocalBackendRequest::encoded() const {
  nlohmann::json object = {
      {"version", 1},
      {"request_id", requestID_},
      {"installation_id", installationID_},
      {"action", rawValue(action_)},
      {"operation_id", V::null(operationID_)},
  };
  // make() guarantees a digest for START, so the dereference holds. STATUS omits the key
  // altogether, since decode() would refuse even a null there.
  if (action_ == Action::start) object["descriptor_sha256"] = *descriptorSHA256_;
  std::string text = canonicalJSONData(object);
  // This is the limit decode() reads with, so no returned text is too long for it.
  if (text.size() > rawLimit) refuseRequest();
  return text;
}

}  // namespace norvale
