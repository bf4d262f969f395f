#pragma once

#include <memory>
#include <optional>
#include <string>

namespace norvale {

class NoteRewriteCoordinator;

// A sent question whose outcome the service has not confirmed yet, and the
// chat it was sent in.
struct ChatSendIntent {
  std::string scopeKey;
  std::string workspaceID;
  bool operator==(const ChatSendIntent&) const = default;
};

// What a chat keeps while no pane shows it, under its binding key: the draft,
// an unconfirmed send, the pane's layout choices and the note rewrite the
// chat forwards to. A plain value; the
// coordinator normalises it when it is handed back.
struct ChatResume {
  std::optional<std::string> scopeKey;
  std::string draft;
  std::optional<ChatSendIntent> sendIntent;
  bool expanded = false;
  bool manuallySized = false;
  bool composerFocused = false;
  std::shared_ptr<NoteRewriteCoordinator> noteRewrite;
  bool operator==(const ChatResume&) const = default;
};

}  // namespace norvale
