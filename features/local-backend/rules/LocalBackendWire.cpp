/*
 * Decides whether commands and projections have the agreed form, and derives the notice's layout
 * from that answer. projection() first checks the key set and the type of each field, then the
 * rules that tie the phase to the flags. The layout functions run the whole check again through
 * validController(), so a malformed controller takes no room, just like an absent one.
 */
#include "features/local-backend/rules/LocalBackendWire.h"

#include <nlohmann/json.hpp>

#include "base/bridge/ShellPayload.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

using nlohmann::json;

bool textIn(const json* value, const std::set<std::string, std::less<>>& choices) {
  // The type test must come before get_ref, which throws on a value of another type.
  return value != nullptr && value->is_string() &&
         choices.contains(value->get_ref<const std::string&>());
}

const std::set<std::string, std::less<>>& phases() {
  static const std::set<std::string, std::less<>> set = {
      "UNAVAILABLE", "NOT_REGISTERED",  "REQUIRES_APPROVAL", "CHECKING",
      "IDLE",        "STARTING",        "READY_OWNED",       "REACHABLE_NOT_OWNED",
      "UNKNOWN",     "UPDATE_REQUIRED", "RECOVERY_REQUIRED", "FAILED"};
  return set;
}

// These are the raw values of LocalBackendStage written out again. A stage added there must be
// added here too, or projections carrying it are refused.
const std::set<std::string, std::less<>>& stages() {
  static const std::set<std::string, std::less<>> set = {
      "SERVICE",  "DESCRIPTOR",    "EXCLUSION", "EXISTING_DATA", "IMAGE",
      "DATABASE", "COMPATIBILITY", "API",       "READINESS",     "CLEANUP"};
  return set;
}

const std::set<std::string, std::less<>>& errorCodes() {
  static const std::set<std::string, std::less<>> set = {"LOCAL_DESCRIPTOR_REQUIRED",
                                                         "LOCAL_DESCRIPTOR_INVALID",
                                                         "LOCAL_SIGNATURE_REJECTED",
                                                         "LOCAL_SERVICE_NOT_REGISTERED",
                                                         "LOCAL_SERVICE_APPROVAL_REQUIRED",
                                                         "LOCAL_SERVICE_UNAVAILABLE",
                                                         "LOCAL_PROTOCOL_MISMATCH",
                                                         "LOCAL_DOCKER_UNAVAILABLE",
                                                         "LOCAL_IMAGE_UNAVAILABLE",
                                                         "LOCAL_EXISTING_DATA_REQUIRED",
                                                         "LOCAL_INSTALLATION_MISMATCH",
                                                         "LOCAL_RUNTIME_IN_USE",
                                                         "LOCAL_UPDATE_REQUIRED",
                                                         "LOCAL_RECOVERY_REQUIRED",
                                                         "LOCAL_START_UNKNOWN",
                                                         "LOCAL_START_FAILED",
                                                         "LOCAL_READINESS_FAILED"};
  return set;
}

// A message of at most 500 scalars without U+0000.
bool message(const json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) return false;
  // Counts scalars, not bytes: 500 times "あ" is 1500 bytes of UTF-8 and passes, 501 times fails. A
  // text for which no count comes back is refused.
  const std::optional<std::size_t> count = unicodeScalarCount(text);
  return count && *count <= 500;
}

// projection() accepts null because the slot may be empty; a controller that is to be shown has to
// exist.
bool validController(const json& controller) {
  return !controller.is_null() && LocalBackendWire::projection(controller);
}

}  // namespace

const std::set<std::string, std::less<>>& LocalBackendWire::actions() {
  static const std::set<std::string, std::less<>> set = {
      "START_LOCAL_BACKEND", "CHECK_LOCAL_BACKEND_STATUS", "REGISTER_LOCAL_BACKEND_SERVICE",
      "OPEN_LOCAL_BACKEND_SERVICE_SETTINGS"};
  return set;
}

bool LocalBackendWire::command(std::string_view action, const nlohmann::json& payload) {
  // The epoch that was read is dropped here; only whether the payload could be read matters.
  return actions().contains(action) && EpochPayload::read(payload).has_value();
}

bool LocalBackendWire::projection(const json& value) {
  if (value.is_null()) return true;
  // Must stay ahead of the field checks: the at() calls below throw on an absent key and rely on
  // this test.
  if (!keys(value, {"epoch", "phase", "busy", "message", "errorCode", "stage", "canStart",
                    "canCheckStatus", "canRegisterService", "canOpenServiceSettings"})) {
    return false;
  }
  if (!integer(member(value, "epoch"), 1, kMaxSafeInteger)) return false;
  if (!textIn(member(value, "phase"), phases())) return false;
  if (!textIn(member(value, "stage"), stages())) return false;
  if (!message(member(value, "message"))) return false;
  // The code may be null, but its key may not be missing.
  const json& code = value.at("errorCode");
  if (!code.is_null() && !textIn(&code, errorCodes())) return false;
  for (const char* key :
       {"busy", "canStart", "canCheckStatus", "canRegisterService", "canOpenServiceSettings"}) {
    // A number such as 1 does not pass as a flag. This also lets the get<bool>() calls below run
    // without a type error.
    if (!value.at(key).is_boolean()) return false;
  }
  const std::string& phase = value.at("phase").get_ref<const std::string&>();
  const bool busy = value.at("busy").get<bool>();
  const bool canStart = value.at("canStart").get<bool>();
  // Start may be offered only in IDLE or FAILED and while not busy. The reverse is not required:
  // IDLE without canStart passes.
  if (canStart && ((phase != "IDLE" && phase != "FAILED") || busy)) return false;
  // UNKNOWN has to leave the status check available and must offer neither a start nor a busy
  // state.
  if (phase == "UNKNOWN" && (busy || canStart || !value.at("canCheckStatus").get<bool>())) {
    return false;
  }
  // Both phases mean work is under way, so busy is required and neither start nor registration may
  // be offered. The status check and settings flags are left free.
  if ((phase == "CHECKING" || phase == "STARTING") &&
      (!busy || canStart || value.at("canRegisterService").get<bool>())) {
    return false;
  }
  return true;
}

bool LocalBackendWire::controllerVisible(bool active, bool startupReady, const json* projection) {
  return active && startupReady && projection != nullptr && validController(*projection);
}

double LocalBackendWire::noteClearance(bool note, bool active, bool startupReady,
                                       const json& controller, double existing) {
  // The 160 replaces `existing` rather than being added or compared: an `existing` of 200 also
  // becomes 160.
  if (note && active && startupReady && validController(controller)) return 160.0;
  return existing;
}

int LocalBackendWire::globalHeight(bool note, bool active, bool startupReady,
                                   const json& controller, bool connectionVisible) {
  // Tested first so that the note and an unfinished start-up win over both the controller and the
  // connection line.
  if (note || !startupReady) return 0;
  if (active && validController(controller)) return 160;
  // Also reached with an inactive session or a refused controller, so the connection line can
  // still take 96 then.
  return connectionVisible ? 96 : 0;
}

}  // namespace norvale
