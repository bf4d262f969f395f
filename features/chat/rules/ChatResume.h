#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/chat/rules/ChatComposerAttachment.h"

namespace norvale {

class NoteRewriteCoordinator;

// A sent question whose outcome the service has not confirmed yet, and the
// chat it was sent in: the body exactly as it went out and its idempotency
// key, so that the very same request can be repeated.
struct ChatSendIntent {
  std::string scopeKey;
  std::string workspaceID;
  std::string bytes;
  std::string key;
  bool operator==(const ChatSendIntent&) const = default;
};

// What a chat keeps while no pane shows it, under its binding key: the draft,
// the bound thread and chosen model, the composer's attachments, an
// unconfirmed send, the pane's layout choices and the note rewrite the chat
// forwards to. A plain value; the coordinator normalises it when it is
// handed back.
struct ChatResume {
  std::optional<std::string> scopeKey;
  std::string draft;
  std::optional<ChatSendIntent> sendIntent;
  bool expanded = false;
  bool manuallySized = false;
  bool composerFocused = false;
  std::shared_ptr<NoteRewriteCoordinator> noteRewrite;
  std::optional<std::string> threadID;
  std::string modelID;
  std::vector<ChatComposerAttachment> attachments;
  // The key of a thread reservation not confirmed yet, reused by the next try.
  std::optional<std::string> threadReservationKey;
  bool operator==(const ChatResume&) const = default;
};

}  // namespace norvale
