#pragma once

#include <exception>
#include <nlohmann/json_fwd.hpp>

#include "base/async/Task.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"

namespace norvale {

// What a note save's recovery asks of the application that opened the note
// and tells it: whether the save still belongs to the open note, the service
// calls it makes, the editor's side of taking a stored save or the latest
// note, and what came of it. The coordinator owns its host, so the host is
// alive whenever it is called; the host holds the application weakly.
// Main thread only; a report may re-enter the coordinator (retire()
// included) but must not destroy it.
class NoteSaveRecoveryHost {
 public:
  virtual ~NoteSaveRecoveryHost() = default;

  // --- what the coordinator asks ---
  // The application's note, session, user, workspace, editor document and
  // generation still equal `owner`.
  virtual bool saveOwnerCurrent(const NoteSaveRecoveryOwner& owner) = 0;
  // A resend of the envelope may be offered.
  virtual bool resendReady(const NoteSaveEnvelope& envelope) = 0;
  // The latest note may replace the draft.
  virtual bool latestReady(const NoteSaveEnvelope& envelope) = 0;
  // Sends the save; gives the service's reply.
  virtual Task<nlohmann::json> sendSave(const NoteSaveEnvelope& envelope) = 0;
  // Reads the note's latest version (the edit right re-checked first).
  virtual Task<nlohmann::json> readLatest(const NoteSaveEnvelope& envelope) = 0;
  // Whether the reply may be committed at all.
  virtual Task<bool> preflightCommit(const nlohmann::json& reply,
                                     const NoteSaveEnvelope& envelope) = 0;
  // Prepares the editor to take the reply.
  virtual Task<bool> prepareCommit(const nlohmann::json& reply,
                                   const NoteSaveEnvelope& envelope) = 0;
  // Prepares the editor to give up the draft for the latest note.
  virtual Task<bool> prepareLatest(const NoteSaveEnvelope& envelope) = 0;

  // --- what it reports (never after retire()) ---
  // The reply is committed: hand it to the editor; true when that hand-off
  // started.
  virtual bool commitSave(const nlohmann::json& reply, const NoteSaveEnvelope& envelope) = 0;
  // The latest note arrived after a conflict.
  virtual void showComparison(const nlohmann::json& latest, const NoteSaveEnvelope& envelope) = 0;
  // The latest note arrived for loadLatest: open it; true when done.
  virtual bool openLatest(const nlohmann::json& latest, const NoteSaveEnvelope& envelope) = 0;
  // Access to the note was lost.
  virtual void saveAccessDenied(std::exception_ptr error) = 0;
  // A transport failure caused an unknown outcome or a failed read.
  virtual void saveTransportFailed(std::exception_ptr error) = 0;
  // Any signalled change of the notice.
  virtual void saveRecoveryChanged() = 0;
};

}  // namespace norvale
