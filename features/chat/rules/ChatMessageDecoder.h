#pragma once

#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace norvale {

// Turns the service's chat messages into the records the chat pane shows,
// refusing rather than repairing: one malformed message fails its whole
// thread page with a status-0 HTTPFailure. Ids must be canonical lower-case
// UUID text, as the pane requires. Citations that are not available, and
// the content of failed or withdrawn messages, are left out. A citation into
// a folder document is read whole (a malformed one fails its message, with
// FolderFilesFailure::invalidResponse) and labelled as that document's.
//
// Stateless; any thread.
class ChatMessageDecoder {
 public:
  ChatMessageDecoder() = delete;

  // One raw message of a thread page; `folder` for a folder chat,
  // `noteRewrite` for a note's chat that is not a recipe's result: its
  // visible answers may carry a rewrite proposal ("rewriteIntentId").
  static nlohmann::json message(const nlohmann::json& raw, bool folder, bool noteRewrite);
  // The question/answer pairing of one decoded page of a folder chat: each
  // request id at most once, never the answer's own id, and naming only
  // questions. Does nothing outside folder chats.
  static void validateLoadedPairs(const std::vector<nlohmann::json>& records, bool folder);
};

}  // namespace norvale
