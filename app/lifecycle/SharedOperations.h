#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// The recording notes the chat pane shows for the open note's recording
// projection: its "notes" object, none when "detailsOpen" is true or the
// projection carries no recording notes footer (`hasFooter`, the shell
// host's test). Pure.
std::optional<nlohmann::json> chatRecordingNotes(const nlohmann::json& projection, bool hasFooter);

// What the sharing panel's permission check compares: the values captured
// when the panel opened against the application's current ones.
struct SharingPermissionInputs {
  bool capturedClientAlive = false;            // the captured client still exists
  std::optional<std::uint64_t> currentClient;  // the application's client
  std::uint64_t capturedClient = 0;
  std::optional<std::string> sharingInstance;  // current presentation
  std::string capturedInstance;
  std::optional<std::string> sharingMeetingID;  // current note of the panel
  std::string capturedMeetingID;
  std::int64_t requestGeneration = 0;
  std::int64_t capturedGeneration = 0;
  const nlohmann::json* meeting = nullptr;  // the open note
  bool sessionUsable = false;
};

// The sharing permission check: the same live client, the same presentation
// and note at the same request generation, a note the user may manage
// ("can_manage" the boolean true, "id" the captured note), and a usable
// session. Pure.
bool sharingMayAct(const SharingPermissionInputs& inputs);

}  // namespace norvale
