/*
 * Checks what passes between the shell page and the note recovery notices, and builds values that
 * fit those checks. The two slot checks first test the key set and the type of each field, then
 * the combinations that the phase allows, and they share one check for the message and error
 * fields. The metadata builder brings arbitrary failure details into the form which that shared
 * check accepts. The code lists serve both sides, so a code added to one of them becomes valid in
 * checking and building alike.
 */
#include "features/notes/document/rules/NoteRecoveryWire.h"

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "base/bridge/ShellPayload.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/notes/document/rules/NoteDocumentCommands.h"

namespace norvale {

namespace {

using nlohmann::json;

const json* at(const json& value, std::string_view key) {
  return member(value, key);
}

bool textIn(const json* value, std::initializer_list<std::string_view> choices) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  for (std::string_view choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

bool isTextEqualTo(const json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// "message", "errorCode", "httpStatus" and "requestID" of either slot.
bool metadata(const json& value) {
  if (!BridgeValues::text(at(value, "message"), 500, true)) return false;
  // A null pointer means the key is absent, which is refused; a JSON null means there is no error,
  // which is accepted.
  const json* code = at(value, "errorCode");
  if (code == nullptr) return false;
  if (!code->is_null()) {
    if (!code->is_string()) return false;
    const std::string& text = code->get_ref<const std::string&>();
    // Codes of both lists pass here because both slots use this check; connection() turns the
    // local ones away itself.
    if (!NoteRecoveryWire::codes().contains(text) &&
        !NoteRecoveryWire::localCodes().contains(text)) {
      return false;
    }
  }
  const json* status = at(value, "httpStatus");
  if (status == nullptr || (!status->is_null() && !integer(status, 100, 599))) return false;
  const json* request = at(value, "requestID");
  return request != nullptr && (request->is_null() || BridgeValues::uuid(request));
}

const json* phaseOf(const json& value) {
  return at(value, "phase");
}

}  // namespace

const std::set<std::string, std::less<>>& NoteRecoveryWire::actions() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // transparent std::less<> allows a lookup by string_view without building a string.
  static const std::set<std::string, std::less<>> set = {
      "RETRY_CONNECTION", "RETRY_NOTE_SAVE", "LOAD_LATEST_NOTE", "RETRY_NOTE_INPUT_RELEASE"};
  return set;
}

bool NoteRecoveryWire::command(std::string_view action, const nlohmann::json& payload) {
  // This action concerns no single note, so its payload has an epoch but no operation.
  if (action == "RETRY_CONNECTION") return EpochPayload::read(payload).has_value();
  // The name is tested first, so an unknown action is refused even with a well-formed payload.
  return actions().contains(action) && NoteOperationPayload::read(payload).has_value();
}

const std::set<std::string, std::less<>>& NoteRecoveryWire::codes() {
  static const std::set<std::string, std::less<>> set = {"CONNECTION_REFUSED",
                                                         "CONNECTION_NETWORK_UNAVAILABLE",
                                                         "CONNECTION_TIMEOUT",
                                                         "CONNECTION_LOST",
                                                         "CONNECTION_NAME_UNRESOLVED",
                                                         "CONNECTION_TLS_FAILED",
                                                         "CONNECTION_RESPONSE_INVALID",
                                                         "CONNECTION_FAILED",
                                                         "NOTE_SAVE_OUTCOME_UNKNOWN",
                                                         "NOTE_SAVE_RESPONSE_INVALID",
                                                         "NOTE_SAVE_RECONCILIATION_FAILED",
                                                         "EDIT_CONFLICT",
                                                         "NOTE_REVISION_UNAVAILABLE",
                                                         "IDEMPOTENCY_CONFLICT",
                                                         "CONCURRENT_CHANGE",
                                                         "CONCURRENT_SECURITY_CHANGE",
                                                         "DATABASE_UNAVAILABLE",
                                                         "NOTE_STORAGE_INCONSISTENT",
                                                         "OUTPUT_SIZE_LIMIT",
                                                         "INVALID_REQUEST",
                                                         "NOTE_SAVE_REJECTED"};
  return set;
}

const std::set<std::string, std::less<>>& NoteRecoveryWire::localCodes() {
  static const std::set<std::string, std::less<>> set = {
      "NOTE_SAVE_DELIVERY_FAILED", "NOTE_INPUT_RELEASE_UNCONFIRMED", "NOTE_INPUT_RELEASE_BLOCKED",
      "NOTE_HISTORY_REMOTE_CONFLICT", "NOTE_HISTORY_REMOTE_UNSUPPORTED"};
  return set;
}

bool NoteRecoveryWire::connection(const json& value) {
  if (!keys(value, {"epoch", "phase", "busy", "message", "errorCode", "httpStatus", "requestID",
                    "canRetry"})) {
    return false;
  }
  // The upper bound is the largest integer a JavaScript number holds exactly together with all
  // smaller ones, 9007199254740991.
  if (!integer(at(value, "epoch"), 1, kMaxSafeInteger)) return false;
  const json* phase = phaseOf(value);
  if (!textIn(phase, {"IDLE", "CHECKING", "REACHABLE", "UNAVAILABLE"})) return false;
  if (!BridgeValues::boolean(at(value, "busy")) || !BridgeValues::boolean(at(value, "canRetry"))) {
    return false;
  }
  if (!metadata(value)) return false;
  const bool checking = isTextEqualTo(phase, "CHECKING");
  // "busy" must mirror the phase in both directions: CHECKING with false fails, and so does IDLE
  // with true. The at() calls throw on a missing key, so they must stay below the key and type
  // checks.
  if (value.at("busy").get<bool>() != checking) return false;
  if (value.at("canRetry").get<bool>() && !isTextEqualTo(phase, "UNAVAILABLE")) return false;
  const json& code = value.at("errorCode");
  // metadata() accepts these codes, but they belong to the note slot only.
  if (code.is_string() && localCodes().contains(code.get_ref<const std::string&>())) return false;
  // A check still in progress has no result yet, so it may carry a message but no error code,
  // status or request id.
  if (checking &&
      (!code.is_null() || !value.at("httpStatus").is_null() || !value.at("requestID").is_null())) {
    return false;
  }
  return true;
}

bool NoteRecoveryWire::recovery(const json& value) {
  if (!keys(value, {"operation", "epoch", "phase", "localRevision", "message", "errorCode",
                    "httpStatus", "requestID", "canRetry", "canLoadLatest"})) {
    return false;
  }
  if (!integer(at(value, "epoch"), 1, kMaxSafeInteger)) return false;
  const json* phase = phaseOf(value);
  if (!textIn(phase, {"HIDDEN", "UNKNOWN", "RETRYING", "APPLYING", "CONFLICT", "REJECTED",
                      "INPUT_RELEASE", "HISTORY_CONFLICT", "HISTORY_UNSUPPORTED"})) {
    return false;
  }
  if (!BridgeValues::boolean(at(value, "canRetry")) ||
      !BridgeValues::boolean(at(value, "canLoadLatest")) || !metadata(value)) {
    return false;
  }
  // These reads throw on a missing key or a wrong type, so they depend on the checks above having
  // passed.
  const bool canRetry = value.at("canRetry").get<bool>();
  const bool canLoadLatest = value.at("canLoadLatest").get<bool>();
  const json& code = value.at("errorCode");
  const bool noStatus = value.at("httpStatus").is_null();
  const bool noRequest = value.at("requestID").is_null();

  // HIDDEN fixes all fields but the epoch and returns early, because the UUID and revision checks
  // at the end would refuse its null values.
  if (isTextEqualTo(phase, "HIDDEN")) {
    return value.at("operation").is_null() && value.at("localRevision").is_null() &&
           isTextEqualTo(at(value, "message"), "") && code.is_null() && noStatus && noRequest &&
           !canRetry && !canLoadLatest;
  }
  const bool historyConflict = isTextEqualTo(phase, "HISTORY_CONFLICT");
  if (historyConflict || isTextEqualTo(phase, "HISTORY_UNSUPPORTED")) {
    const json& operation = value.at("operation");
    // Only the length is tested here; these phases also reach the full UUID check further down.
    if (!operation.is_string() || operation.get_ref<const std::string&>().size() != 36) {
      return false;
    }
    // Each history phase has exactly one code, and the other phase's code is refused.
    if (!isTextEqualTo(&code, historyConflict ? "NOTE_HISTORY_REMOTE_CONFLICT"
                                              : "NOTE_HISTORY_REMOTE_UNSUPPORTED")) {
      return false;
    }
    if (!noStatus || !noRequest || canRetry) return false;
  } else {
    // The reverse rule: a history code may not appear under any other phase.
    if (textIn(&code, {"NOTE_HISTORY_REMOTE_CONFLICT", "NOTE_HISTORY_REMOTE_UNSUPPORTED"})) {
      return false;
    }
    // Input release takes no service code and no response details, so CONNECTION_LOST fails here
    // although codes() lists it.
    if (isTextEqualTo(phase, "INPUT_RELEASE")) {
      if (!code.is_null() &&
          !textIn(&code, {"NOTE_INPUT_RELEASE_UNCONFIRMED", "NOTE_INPUT_RELEASE_BLOCKED"})) {
        return false;
      }
      if (!noStatus || !noRequest) return false;
    }
  }
  const bool inputRelease = isTextEqualTo(phase, "INPUT_RELEASE");
  // A blocked release cannot be retried, while an unconfirmed one can; both codes are bound to
  // INPUT_RELEASE.
  if (isTextEqualTo(&code, "NOTE_INPUT_RELEASE_BLOCKED") && (!inputRelease || canRetry))
    return false;
  if (isTextEqualTo(&code, "NOTE_INPUT_RELEASE_UNCONFIRMED") && !inputRelease) return false;
  // A delivery failure leaves the outcome UNKNOWN, has no response to quote and offers no retry.
  if (isTextEqualTo(&code, "NOTE_SAVE_DELIVERY_FAILED") &&
      (!isTextEqualTo(phase, "UNKNOWN") || canRetry || !noStatus || !noRequest)) {
    return false;
  }
  if (!BridgeValues::uuid(at(value, "operation"))) return false;
  if (!integer(at(value, "localRevision"), 0, kMaxSafeInteger)) return false;
  // Together with the next check this leaves RETRYING and APPLYING without any offered action.
  if (canRetry && !textIn(phase, {"UNKNOWN", "INPUT_RELEASE"})) return false;
  if (canLoadLatest && !textIn(phase, {"UNKNOWN", "CONFLICT", "REJECTED", "INPUT_RELEASE",
                                       "HISTORY_CONFLICT", "HISTORY_UNSUPPORTED"})) {
    return false;
  }
  return true;
}

json NoteRecoveryWire::hidden() {
  // The epoch is 1 and not 0 because recovery() refuses anything below 1 even when hidden.
  return {{"operation", nullptr},     {"epoch", 1},           {"phase", "HIDDEN"},
          {"localRevision", nullptr}, {"message", ""},        {"errorCode", nullptr},
          {"httpStatus", nullptr},    {"requestID", nullptr}, {"canRetry", false},
          {"canLoadLatest", false}};
}

double NoteRecoveryWire::noticeClearance(bool note, bool startupReady, const json& recovery,
                                         const json& connection) {
  if (!note) return 0;
  const json* phase = recovery.is_object() ? phaseOf(recovery) : nullptr;
  // A recovery value that is no object or has no phase is not HIDDEN, so it also reserves the
  // larger room. This test comes before the startup test, so a recovery notice takes its room
  // during startup too.
  if (!isTextEqualTo(phase, "HIDDEN")) return 160;
  if (!startupReady) return 0;
  const json* connectionPhase = connection.is_object() ? phaseOf(connection) : nullptr;
  if (textIn(connectionPhase, {"UNAVAILABLE", "CHECKING"})) return 96;
  return 0;
}

// Both views point at string literals, so they stay valid after the return.
std::pair<std::string_view, std::string_view> NoteRecoveryWire::discardNotice(bool knownSaved) {
  if (knownSaved) {
    return {"この画面の原稿から移動しますか？",
            "元の本文の保存は確認できています。この画面には、保存後の入力や、まだ確認できていない"
            "入力がある可能性があります。最新の本文の読み込みや移動が完了すると、この端末の現在の"
            "原稿は失われます。必要な内容を手元に残してから続けてください。サーバーの保存済み内容は"
            "取り消されません。"};
  }
  return {"保存結果を確認できていない原稿があります",
          "サーバーでは、すでに保存されたか、この後に保存される可能性があります。この端末の原稿を"
          "破棄しても、サーバーへの保存は取り消されません。"};
}

json NoteRecoveryWire::noticeMetadata(const std::optional<std::string>& code,
                                      std::string_view message,
                                      std::optional<std::int64_t> httpStatus,
                                      const std::optional<std::string>& requestID,
                                      std::string_view fallbackCode) {
  // Only the form of each field is made to fit. The rules that tie a code, status or request id to
  // a phase remain with the caller: a status of 409 is kept here, yet recovery() refuses it under
  // INPUT_RELEASE.
  json metadata = json::object();
  metadata["message"] = clampMessage(message);
  if (!code) {
    metadata["errorCode"] = nullptr;
  } else if (codes().contains(*code) || localCodes().contains(*code)) {
    metadata["errorCode"] = *code;
  } else {
    // The fallback is not looked up itself, so the caller must pass a code from one of the two
    // lists or the slot check will refuse the result.
    metadata["errorCode"] = fallbackCode;
  }
  // The same range as in metadata(): 100 and 599 stay, 99 and 600 become null.
  if (httpStatus && *httpStatus >= 100 && *httpStatus <= 599) {
    metadata["httpStatus"] = *httpStatus;
  } else {
    metadata["httpStatus"] = nullptr;
  }
  // The id is wrapped as JSON first because the UUID check reads a JSON value, the same check the
  // slot uses.
  const json request = requestID ? json(*requestID) : json(nullptr);
  metadata["requestID"] = BridgeValues::uuid(&request) ? request : json(nullptr);
  return metadata;
}

std::string NoteRecoveryWire::clampMessage(std::string_view text) {
  if (!unicodeScalarCount(text)) return {};
  std::string withoutNul;
  withoutNul.reserve(text.size());
  // Going byte by byte is enough, since a zero byte never occurs inside a multi-byte UTF-8
  // character. NULs go before the cut, so they do not use up any of the 500 scalars.
  for (char c : text) {
    if (c != '\0') withoutNul.push_back(c);
  }
  return graphemePrefixWithinScalars(withoutNul, 500);
}

}  // namespace norvale
