#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

class NoteDocumentEnvironment;
class NoteDocumentOwner;
class NoteSaveEnvelope;
struct NoteSaveRecoveryOwner;

// Turns an edit the editor committed into a save of the note: checks that
// the edit still belongs to the open note, freezes it into a save envelope
// and hands it to a fresh save recovery coordinator, whose closures send
// the PATCH, re-read the latest note and hand results to the editor. Also
// the three readiness tests every recovery component uses.
//
// Main thread. The save body comes from the editor page and is checked by
// the envelope; replies are checked against the envelope. Every closure
// and callback holds the environment weakly and acts only while its
// coordinator and editor are still the current ones.
class NoteSaving {
 public:
  NoteSaving(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner);

  void save(const nlohmann::json& body, std::string editID, std::int64_t revision,
            std::string session);
  bool noteRecoveryCurrent(const NoteSaveRecoveryOwner& owner);
  bool noteRecoveryLatestReady(const NoteSaveEnvelope& envelope);
  bool noteRecoveryReady(const NoteSaveEnvelope& envelope);
  // Tells the page that a save did not land and its draft is kept.
  void sendHeldDraftResult(const std::string& editID, const std::string& status,
                           std::int64_t revision, std::int64_t orderVersion);
  // The current owner of the open note and editor, when there is one.
  std::optional<NoteSaveRecoveryOwner> currentOwner(const std::string& sessionID,
                                                    const std::string& handle);

 private:
  NoteDocumentEnvironment& environment_;
  NoteDocumentOwner& owner_;
};

}  // namespace norvale
