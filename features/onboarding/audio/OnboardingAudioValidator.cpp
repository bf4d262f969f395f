/*
 * Turns a message from the page into an onboarding command or a logged refusal. admitText parses
 * the text under the size limit and passes the result to admit, which checks key set, version and
 * action type before it looks at names. The first check that fails gives the logged reason. The
 * key set alone decides whether a message is taken as the ready report or as a command bound to
 * the document's nonce.
 */
#include "features/onboarding/audio/OnboardingAudioValidator.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "base/log/Log.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Command = OnboardingAudioCommand;

struct Action {
  std::string_view name;
  Command command;
};

// READY has no row here, so a message with a valid nonce and the action READY ends as "badAction".
constexpr std::array<Action, 9> kActions{{
    {"REQUEST_MICROPHONE", Command::requestMicrophone},
    {"REQUEST_SYSTEM_AUDIO", Command::requestSystemAudio},
    {"REFRESH_PERMISSIONS", Command::refreshPermissions},
    {"OPEN_PERMISSION_SETTINGS", Command::openPermissionSettings},
    {"OPEN_RECORDING_SETTINGS", Command::openRecordingSettings},
    {"PLAY_TEST_SOUND", Command::playTestSound},
    {"CANCEL_PERMISSION_CHECK", Command::cancelPermissionCheck},
    {"BACK", Command::back},
    {"NEXT", Command::next},
}};

std::optional<Command> refuseMessage(std::string_view reason) {
  log::reportBadMessage(OnboardingAudioValidator::pane, reason);
  return std::nullopt;
}

}  // namespace

OnboardingAudioValidator::OnboardingAudioValidator(std::string nonce) : nonce_(std::move(nonce)) {}

std::optional<OnboardingAudioCommand> OnboardingAudioValidator::admitText(
    std::string_view text) const {
  json message;
  try {
    message = StrictJSON::parse(text, parseLimit);
  } catch (...) {
    // Any parse failure is the one "badJSON" refusal, which is counted and logged.
    return refuseMessage("badJSON");
  }
  return admit(message);
}

std::optional<OnboardingAudioCommand> OnboardingAudioValidator::admit(const json& message) const {
  const bool ready = keys(message, {"version", "action"});
  if (!ready && !keys(message, {"version", "nonce", "action"})) return refuseMessage("badShape");
  if (!integer(member(message, "version"), 1, 1)) return refuseMessage("badVersion");
  // The shape check has already settled that the key is present, so the pointer is used without a
  // null test.
  const json* action = member(message, "action");
  if (!action->is_string()) return refuseMessage("badAction");
  const auto& name = action->get_ref<const std::string&>();
  if (ready) {
    if (name != "READY") return refuseMessage("badAction");
    return Command::ready;
  }
  const json* nonce = member(message, "nonce");
  // The type test has to come first: get_ref throws on a value that is not a string, while a null
  // nonce must end as "badNonce".
  if (!nonce->is_string() || nonce->get_ref<const std::string&>() != nonce_)
    return refuseMessage("badNonce");
  for (const Action& known : kActions)
    if (known.name == name) return known.command;
  return refuseMessage("badAction");
}

}  // namespace norvale
