#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"

namespace norvale {

class EditorNoteDocumentHost;
class EditorSaveRecovery;
struct EditorHostState;
struct EditorRecoveryCommit;

// The open note's content as the editor page shows it: the chunked
// snapshots that carry a document to the page and the page's
// acknowledgements and refusals of them, the server copies held back while
// the page is busy, and the save round trip, with the recovery of a save
// the page refused.
//
// It reads the session from the host's state and keeps its own part there
// (the outstanding snapshot and its document, the held copy, the retired
// and terminal remote). Main thread only; every call may re-enter the host,
// and nothing runs on once the document is gone.
class EditorNoteDocument {
 public:
  EditorNoteDocument(EditorHostState& state, EditorSaveRecovery& recovery,
                     EditorNoteDocumentHost& host);
  EditorNoteDocument(const EditorNoteDocument&) = delete;
  EditorNoteDocument& operator=(const EditorNoteDocument&) = delete;

  // The session's first snapshot: the bound note, from the text the bind
  // wrote ahead when there is one.
  void initialSnapshot();
  void snapshot(const nlohmann::json& document, std::string_view reason,
                std::optional<std::string> editID, std::optional<std::int64_t> localRevision,
                std::optional<std::string> transferID);
  // A snapshot of `document` whose text is already written; `sha256` is its
  // digest in hex, or empty when not yet taken.
  void snapshotOfText(const nlohmann::json& document, std::string_view reason,
                      std::optional<std::string> editID, std::optional<std::int64_t> localRevision,
                      std::optional<std::string> transferID, std::string text, std::string sha256);
  // The page's answers to the outstanding snapshot; false when the answer
  // names none the host sent.
  bool acceptSnapshotApplied(const nlohmann::json& payload);
  bool acceptSnapshotRejection(const nlohmann::json& payload);
  bool acceptUnmergedRemote(const nlohmann::json& payload);
  bool acceptRefusedSave(const nlohmann::json& payload);
  bool acceptUnreadTransfer(const nlohmann::json& payload);
  // A server copy of the note: shown now, or held back while the page is
  // busy (only the newest held copy is kept).
  void remote(const nlohmann::json& document);
  void bufferRemote(const nlohmann::json& document);
  // Shows the copy held back, once nothing holds the page.
  void drainRemote();
  void retireOutstandingRemote(bool terminal, bool nativeProtocolFailure);
  // Shows `document`, the note the service stored for `editID`, as saved.
  void committed(const nlohmann::json& document, std::string editID, std::int64_t localRevision,
                 std::string session);

 private:
  // Releases the input held for a delivered commit that the page refused.
  Task<void> releaseRejectedDelivery(EditorRecoveryCommit commit, std::string editID,
                                     std::int64_t localRevision, std::string session);

  EditorHostState& state_;
  EditorSaveRecovery& recovery_;
  EditorNoteDocumentHost& host_;
  // Last: a refused delivery's release that outlives the document finds it
  // gone.
  WeakPtrFactory<EditorNoteDocument> weakFactory_{this};
};

}  // namespace norvale
