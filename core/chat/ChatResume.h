#pragma once

#include <optional>
#include <string>

namespace norvale {

// A sent question whose outcome the service has not confirmed yet, and the
// chat it was sent in.
struct ChatSendIntent {
  std::string scopeKey;
  std::string workspaceID;
  bool operator==(const ChatSendIntent&) const = default;
};

// What a chat keeps while no pane shows it, under its binding key: the draft,
// an unconfirmed send and the pane's layout choices. A plain value; the
// coordinator normalises it when it is handed back.
struct ChatResume {
  std::optional<std::string> scopeKey;
  std::string draft;
  std::optional<ChatSendIntent> sendIntent;
  bool expanded = false;
  bool manuallySized = false;
  bool composerFocused = false;
  bool operator==(const ChatResume&) const = default;
};

}  // namespace norvale
