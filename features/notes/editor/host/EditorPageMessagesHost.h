#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

class NoteRewriteCoordinator;
class RewriteEditor;
struct NoteHistoryComparisonProof;

// What the page's messages into the editor ask of the host they reach: the
// road to the page and to the user, the document and save recovery they
// hand on to, the protocol timer, the rewrite binding and the note
// documents that own the editor. Main thread only; each call may re-enter
// the host, or destroy it.
class EditorPageMessagesHost {
 public:
  virtual ~EditorPageMessagesHost() = default;

  // Sends one frame of `type` to the page of the current session.
  virtual void send(std::string_view type, const nlohmann::json& payload) = 0;
  // Tells the user `text`; false when the host went away inside.
  virtual bool status(std::string text) = 0;
  // The page is ready: the session's first snapshot goes to it.
  virtual void initialSnapshot() = 0;
  // Shows the server copy held back, once nothing holds the page.
  virtual void drainRemote() = 0;
  // The page holds typing not yet saved, or anything else of its own.
  virtual bool hasEditorDraft() const = 0;
  // (Re)starts the protocol timer between the frames of an edit transfer.
  virtual void armTimeout() = 0;
  // The page authored input at `local`; `request` is the save it asks for,
  // when it asks for one.
  virtual void observeRecoveryAuthoring(std::int64_t local,
                                        std::optional<std::string> validatedEditID,
                                        const nlohmann::json* request) = 0;
  // The host as the rewrite binding reaches it.
  virtual std::shared_ptr<RewriteEditor> rewriteEditor() = 0;
  // A rewrite's undo history needs the user's attention.
  virtual void rewriteHistoryAttention(const std::shared_ptr<NoteRewriteCoordinator>& owner) = 0;

  // --- the note documents that own the editor ---
  virtual void saveRequested(const nlohmann::json& request, std::string editID,
                             std::int64_t localRevision, std::string session) = 0;
  virtual void historyComparisonStarted(const NoteHistoryComparisonProof& proof) = 0;
};

}  // namespace norvale
