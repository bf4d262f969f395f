/*
 * Works out how much room the notice cards take on the note and elsewhere, using only the state
 * values passed in. On the note, the recovery notice's height feeds the local backend's rule.
 * Elsewhere, the connection line is decided first because the global height takes it as input.
 */
#include "app/lifecycle/RecordingNotesClearance.h"

#include <nlohmann/json.hpp>

#include "features/local-backend/rules/LocalBackendWire.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"

namespace norvale {

RecordingNotesClearance recordingNotesClearance(const RecordingNotesClearanceInputs& in) {
  // A null pointer is read as JSON null, so the rules below have a reference to work with.
  static const nlohmann::json absent;
  const nlohmann::json& recovery = in.recovery != nullptr ? *in.recovery : absent;
  const nlohmann::json& connection = in.connection != nullptr ? *in.connection : absent;
  const nlohmann::json& controller = in.controller != nullptr ? *in.controller : absent;
  const bool noteActive = in.onNote && !in.settingsOpen;

  RecordingNotesClearance result;
  result.footer = noteActive && in.footerInProjection;
  const double noteCard =
      NoteRecoveryWire::noticeClearance(noteActive, in.startupReady, recovery, connection);
  result.noteCard = LocalBackendWire::noteClearance(noteActive, in.sessionUsable, in.startupReady,
                                                    controller, noteCard);
  // A card of 96 gives 244, and one of 160 gives 308.
  result.editorTop = 148 + result.noteCard;
  // Open settings do not clear this flag; they only force the global height to 0.
  if (!in.onNote && in.startupReady && connection.is_object()) {
    const auto phase = connection.find("phase");
    result.connectionVisible = phase != connection.end() && phase->is_string() &&
                               (*phase == "UNAVAILABLE" || *phase == "CHECKING");
  }
  result.globalCardHeight =
      in.settingsOpen ? 0
                      : LocalBackendWire::globalHeight(in.onNote, in.sessionUsable, in.startupReady,
                                                       controller, result.connectionVisible);
  return result;
}

}  // namespace norvale
