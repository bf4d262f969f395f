#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/check/WeakPtr.h"

namespace norvale {

class Clock;
class EditorPageMessagesHost;
struct EditorHostState;

// The page's messages into the editor once the frame protocol admitted
// them: READY, the snapshot presentations, the history reports and the
// rewrite's history requests and receipts, selections, clean drafts,
// composition, the chunked edit transfer that becomes a save, and the
// commands. Each `handle…` that answers false refuses the frame: the host
// then fails the protocol.
//
// It reads and keeps the session in the host's state. Main thread only;
// every call may re-enter the host, and nothing runs on once the messages
// are gone.
class EditorPageMessages {
 public:
  // `validatorClock` times the edit transfers; it outlives the messages.
  EditorPageMessages(EditorHostState& state, const Clock& validatorClock,
                     EditorPageMessagesHost& host);
  EditorPageMessages(const EditorPageMessages&) = delete;
  EditorPageMessages& operator=(const EditorPageMessages&) = delete;

  bool handleReady();
  // An acknowledgement of the remote copy the host gave up: ignored.
  bool isLateRemoteAcknowledgement(const nlohmann::json& payload) const;
  bool handleSnapshotPresented(const nlohmann::json& payload);
  void handleHistoryState(const nlohmann::json& payload);
  // False for a request the host does not take: the host gives the page
  // back the input it holds for it.
  bool handleRewriteHistoryRequest(const nlohmann::json& payload);
  // The identity the page holds its input under for a history request.
  // Only while the session is bound.
  nlohmann::json rewriteHistoryIdentity(const nlohmann::json& payload) const;
  void handleRewriteReceipt(const nlohmann::json& payload);
  void handleSelection(const nlohmann::json& payload);
  bool handleDraftClean(const nlohmann::json& payload);
  bool handleComposition(const nlohmann::json& payload);
  // Throws for a begin that breaks the transfer's rules.
  bool handleEditBegin(const nlohmann::json& payload);
  bool handleEditChunk(const nlohmann::json& payload);
  bool handleEditEnd(const nlohmann::json& payload);
  void handleCommand(const std::string& messageID, const nlohmann::json& payload);

 private:
  EditorHostState& state_;
  const Clock& validatorClock_;
  EditorPageMessagesHost& host_;
  // Last: a host call that destroys the host ends the handler that made it.
  WeakPtrFactory<EditorPageMessages> weakFactory_{this};
};

}  // namespace norvale
