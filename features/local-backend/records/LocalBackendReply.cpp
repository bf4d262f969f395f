/*
 * Converts the agent's replies between a three-way variant and a strict JSON object. decode() lets
 * the phase text pick one of two key sets, reads each field through the validators and ends in the
 * same factories that callers use. encoded() goes the other way, writing the form that the variant
 * holds. Both directions share the size limit and the enum names, so a reply that encodes can be
 * decoded to an equal value.
 */
#include "features/local-backend/records/LocalBackendReply.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendRecordReading.h"
#include "features/local-backend/records/LocalBackendValidation.h"

namespace norvale {

namespace {
using nlohmann::json;
using V = LocalBackendValidation;

// Being noreturn, it lets callers use a value straight after the check that guards it.
[[noreturn]] void refuseReply() {
  throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidPayload);
}

// Differs from failureKeys() in one name only: cleanup_confirmed here, request_dispatched there.
// The set is built on the first call and then shared.
const std::set<std::string, std::less<>>& operationKeys() {
  static const std::set<std::string, std::less<>> keys = {
      "version",    "request_id", "installation_id", "descriptor_sha256", "operation_id",
      "runtime_id", "phase",      "stage",           "error_code",        "cleanup_confirmed"};
  return keys;
}

const std::set<std::string, std::less<>>& failureKeys() {
  static const std::set<std::string, std::less<>> keys = {
      "version",    "request_id", "installation_id", "descriptor_sha256", "operation_id",
      "runtime_id", "phase",      "stage",           "error_code",        "request_dispatched"};
  return keys;
}

// Reads an enum by its wire name. T follows from the lookup function passed in, and an unknown
// name such as the phase "RUNNING" is refused rather than mapped to a default.
template <class T>
T named(const json* value, std::optional<T> (*read)(std::string_view)) {
  std::optional<T> result = read(V::string(value));
  if (!result) refuseReply();
  return *result;
}

// An absent key is refused just like a non-null value; the wire form spells out its nulls.
void requireNull(const json& root, std::string_view key) {
  const json* value = member(root, key);
  if (value == nullptr || !value->is_null()) refuseReply();
}

// The codes a DESCRIPTOR failure may carry, asked by both decode() and encoded() so that neither
// accepts what the other refuses.
bool descriptorCode(LocalBackendErrorCode code) {
  return code == LocalBackendErrorCode::descriptorRequired ||
         code == LocalBackendErrorCode::descriptorInvalid;
}
}  // namespace

LocalBackendReply LocalBackendReply::operation(std::string requestID,
                                               LocalBackendOperationSnapshot snapshot) {
  return LocalBackendReply(Operation{std::move(requestID), std::move(snapshot)});
}

LocalBackendReply LocalBackendReply::descriptorAdmissionFailed(std::string requestID,
                                                               LocalBackendErrorCode code) {
  return LocalBackendReply(DescriptorAdmissionFailed{std::move(requestID), code});
}

LocalBackendReply LocalBackendReply::journalAdmissionFailed(
    LocalBackendJournalAdmissionRejection rejection) {
  return LocalBackendReply(std::move(rejection));
}

// The reference points into this reply's variant, so it lasts no longer than the reply. The
// lambda's explicit return type matters: without it the lambda would return a string copy and the
// reference would dangle.
const std::string& LocalBackendReply::requestID() const {
  return std::visit(
      [](const auto& reply) -> const std::string& {
        // The journal form has an accessor where the other two have a field, so the branch must be
        // chosen at compile time.
        if constexpr (std::is_same_v<std::decay_t<decltype(reply)>, JournalAdmissionFailed>)
          return reply.requestID();
        else
          return reply.requestID;
      },
      value_);
}

LocalBackendReply LocalBackendReply::decode(std::string_view data) {
  const json root = V::exactIntegerJSON(data, rawLimit);
  if (!root.is_object()) refuseReply();
  const std::string* phaseText = stringAt(root, "phase");
  // A missing or non-string phase counts as an operation reply, whose key set and phase lookup
  // then apply.
  const bool failure = phaseText != nullptr && *phaseText == "ADMISSION_FAILED";
  // Once this passes, the keys read below are known to exist and no others do.
  requireKeySet(root, failure ? failureKeys() : operationKeys());
  if (V::integer(member(root, "version"), 0, kMaxSafeInteger) != 1) refuseReply();
  std::string requestID = V::uuidValue(member(root, "request_id"));
  if (!failure) {
    const auto phase = named(member(root, "phase"), &localBackendOperationPhase);
    const auto stage = named(member(root, "stage"), &localBackendStage);
    std::optional<LocalBackendErrorCode> code;
    const json* codeValue = member(root, "error_code");
    // Null means no error, which is different from a missing key.
    if (codeValue == nullptr) refuseReply();
    if (!codeValue->is_null()) code = named(codeValue, &localBackendErrorCode);
    // The fields are read into locals first because the order in which call arguments are
    // evaluated is unspecified; this keeps the order of refusals fixed.
    std::string installationID = V::uuidValue(member(root, "installation_id"));
    std::string digest = V::hashValue(member(root, "descriptor_sha256"));
    std::optional<std::string> operationID = V::nullableUUID(member(root, "operation_id"));
    std::optional<std::string> runtimeID = V::nullableUUID(member(root, "runtime_id"));
    const bool cleanup = V::boolean(member(root, "cleanup_confirmed"));
    // make() applies the phase table, so well-formed fields that contradict each other end in
    // invalidState, not invalidPayload.
    return operation(std::move(requestID),
                     LocalBackendOperationSnapshot::make(
                         std::move(installationID), std::move(digest), std::move(operationID),
                         phase, stage, code, std::move(runtimeID), cleanup));
  }
  requireNull(root, "operation_id");
  requireNull(root, "runtime_id");
  // An admission failure means that nothing was dispatched, so true contradicts the phase.
  if (V::boolean(member(root, "request_dispatched"))) refuseReply();
  const std::string stage = V::string(member(root, "stage"));
  const auto code = named(member(root, "error_code"), &localBackendErrorCode);
  if (stage == "EXCLUSION") {
    std::string installationID = V::uuidValue(member(root, "installation_id"));
    std::string digest = V::hashValue(member(root, "descriptor_sha256"));
    // fromFields() limits the code to existingDataRequired or recoveryRequired, hence no code
    // check in this branch.
    return journalAdmissionFailed(LocalBackendJournalAdmissionRejection::fromFields(
        std::move(requestID), std::move(installationID), std::move(digest), code));
  }
  // A descriptor failure has no accepted descriptor to name, so both identifying fields must be
  // null.
  requireNull(root, "installation_id");
  requireNull(root, "descriptor_sha256");
  if (stage != "DESCRIPTOR" || !descriptorCode(code)) refuseReply();
  return descriptorAdmissionFailed(std::move(requestID), code);
}

std::string LocalBackendReply::encoded() const {
  json object;
  if (const auto* reply = std::get_if<Operation>(&value_)) {
    // The factory stores the request ID unchecked, so it is checked here. The snapshot needs no
    // second look, as make() is its only source.
    if (!V::uuid(reply->requestID)) refuseReply();
    const LocalBackendOperationSnapshot& s = reply->snapshot;
    object = {{"version", 1},
              {"request_id", reply->requestID},
              {"installation_id", s.installationID()},
              {"descriptor_sha256", s.descriptorSHA256()},
              {"operation_id", V::null(s.operationID())},
              {"runtime_id", V::null(s.runtimeID())},
              {"phase", rawValue(s.phase())},
              {"stage", rawValue(s.stage())},
              {"error_code", s.errorCode() ? json(rawValue(*s.errorCode())) : json(nullptr)},
              {"cleanup_confirmed", s.cleanupConfirmed()}};
  } else if (const auto* failed = std::get_if<DescriptorAdmissionFailed>(&value_)) {
    // This form is a plain struct that takes any code; startFailed, for instance, is stopped here.
    if (!V::uuid(failed->requestID) || !descriptorCode(failed->code)) refuseReply();
    object = {{"version", 1},
              {"request_id", failed->requestID},
              {"installation_id", nullptr},
              {"descriptor_sha256", nullptr},
              {"operation_id", nullptr},
              {"runtime_id", nullptr},
              {"phase", "ADMISSION_FAILED"},
              {"stage", "DESCRIPTOR"},
              {"error_code", rawValue(failed->code)},
              {"request_dispatched", false}};
  } else {
    // No checks are needed in this branch: a rejection can only be made through fromFields().
    const auto& rejection = std::get<JournalAdmissionFailed>(value_);
    object = {{"version", 1},
              {"request_id", rejection.requestID()},
              {"installation_id", rejection.installationID()},
              {"descriptor_sha256", rejection.descriptorSHA256()},
              {"operation_id", nullptr},
              {"runtime_id", nullptr},
              {"phase", "ADMISSION_FAILED"},
              {"stage", "EXCLUSION"},
              {"error_code", rawValue(rejection.code())},
              {"request_dispatched", false}};
  }
  std::string text = canonicalJSONData(object);
  // The same bound that decode() applies, so an oversized reply fails at the sender.
  if (text.size() > rawLimit) refuseReply();
  return text;
}

}  // namespace norvale
