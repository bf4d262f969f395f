#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace norvale {

class NoteDocumentEnvironment;
class NoteDocumentOwner;
struct AlertRequest;

// Whether the note screen may be left now: no while another operation
// holds the screen, yes at once when nothing would be lost, otherwise the
// user decides in a modal alert (an unsaved draft, a save whose outcome is
// unknown, an input release with an issue, an editor stopped after a
// failure). Also the recording-close notice and the retirement of all
// recovery work of the note.
//
// Main thread. Alerts are application-modal; the shell context epoch is
// raised before and after each, so commands the page rendered before the
// alert are stale afterwards.
class NoteDeparture {
 public:
  NoteDeparture(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner);

  bool confirmDiscard(bool preservingAudio);
  bool confirmInputReleaseDeparture(const std::function<bool()>& stillAllowed);
  void showAudioCloseNotice();
  bool recoveryDiscardConfirmed(bool knownSaved);
  bool remoteFailureDepartureConfirmed();
  void retireNoteRecovery(bool releaseEditor);
  // Raises the context epoch, publishes, runs the alert, raises the epoch
  // again and publishes; true when the second button was chosen.
  bool epochBracketedAlert(const AlertRequest& request);
  // The editor's save state changed: a question about unsaved work closes
  // by itself once nothing is left unsaved.
  void editorStatusChanged();

 private:
  // The question about unsaved work of one editor, while it is up.
  struct AwaitedSave {
    std::uint64_t editor = 0;
    int alertDepth = 0;
  };
  // Runs `ask` (true: the user chose to discard) so that it closes by itself
  // once nothing is left to lose; true then as well.
  bool askUntilSettled(const std::function<bool()>& ask);
  // Nothing of that editor's work is unsaved or unconfirmed.
  bool nothingToLose(std::uint64_t editorSerial);

  NoteDocumentEnvironment& environment_;
  NoteDocumentOwner& owner_;
  std::optional<AwaitedSave> awaitedSave_;
  bool settledWhileAsking_ = false;
};

}  // namespace norvale
