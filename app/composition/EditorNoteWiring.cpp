/*
 * Records which note, account, window and editor binding an image configuration was made for, and
 * tells later whether they still hold. current() takes the record, key() turns it into text for
 * spotting a change, and editorNoteStillShown() compares it field by field with the live state. A
 * separate check tells whether the note window is in view with nothing over it.
 */
#include "app/composition/EditorNoteWiring.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "app/AppServices.h"
#include "app/composition/EditorNoteEnvironment.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/NativeSessionClient.h"
#include "platform/ui/ApplicationControl.h"
#include "platform/ui/MainWindow.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// No open note and a note without a generation give the same empty value, which compares equal to
// another empty one.
std::optional<std::int64_t> generationOf(const std::optional<OpenNote>& open) {
  return open ? open->generation() : std::nullopt;
}

// The note record grants reading the document of `kind`.
bool readable(const std::optional<OpenNote>& open, NoteKind kind) {
  // Any kind other than raw needs the right to read the summary.
  return open && open->grants(kind == NoteKind::raw ? "raw_read" : "summary_read");
}

}  // namespace

// The note's fields come from the application and the last three from the page's document. Whether
// the two agree on the kind is not checked here; the caller does that first.
std::optional<EditorNoteWiring> EditorNoteWiring::current(EditorNoteEnvironment& d,
                                                          const EditorImageDocument& document) {
  const std::shared_ptr<APIClient>& client = d.account().client();
  const std::optional<std::string> meeting = d.noteDocuments().openNoteID();
  if (!client || !meeting) return std::nullopt;
  return EditorNoteWiring{client,
                          signedInScope(d.account()),
                          d.mainWindow(),
                          *meeting,
                          generationOf(d.noteDocuments().openedNote()),
                          d.noteDocuments().noteKind(),
                          document.session,
                          document.handle,
                          document.nonce};
}

// A missing generation is written as "-", so gaining one changes the key: "...|m1|-|..." becomes
// "...|m1|3|...". The window is not part of the key and is compared only in
// editorNoteStillShown().
std::string EditorNoteWiring::key() const {
  const std::string generation = meetingGeneration ? std::to_string(*meetingGeneration) : "-";
  return std::to_string(scope.clientSerial) + "|" + (scope.lifetime ? scope.lifetime->key() : "") +
         "|" + scope.user + "|" + scope.workspace + "|" + meeting + "|" + generation + "|" +
         std::string(rawValue(kind)) + "|" + session + "|" + handle + "|" + nonce;
}

bool editorNoteStillShown(EditorNoteEnvironment& d, const EditorNoteWiring& wiring,
                          const EditorHost& host) {
  // The host's address is compared before host.binding() is read, so a host that is no longer the
  // current editor is never looked into.
  if (!stillIn(d.account(), wiring.scope) || d.editor() != &host || d.mainWindow() != wiring.window)
    return false;
  const NoteDocumentFlows& notes = d.noteDocuments();
  if (notes.openNoteID() != wiring.meeting ||
      generationOf(notes.openedNote()) != wiring.meetingGeneration ||
      notes.noteKind() != wiring.kind)
    return false;
  const std::optional<Binding>& binding = host.binding();
  // The whole binding must match: the same note bound again under a new nonce counts as a
  // different one.
  if (!binding || binding->sessionID() != wiring.session || binding->handle() != wiring.handle ||
      binding->nonce() != wiring.nonce)
    return false;
  // The right to read is asked of the note as it is now, so losing it ends the match even when
  // every identity still agrees.
  return d.shellScreen() == ShellScreen::note && !d.terminating() &&
         readable(notes.openedNote(), wiring.kind) && d.sessionUsable();
}

bool noteImagesPresentable(EditorNoteEnvironment& d) {
  MainWindow* window = d.mainWindow();
  if (window == nullptr) return false;
  const WindowPresence presence = window->presence();
  // One open sheet, panel or modal surface, a running transition or an inactive application is
  // enough to make this false.
  return presence.visible && !presence.minimized && !d.missionControlPresented() &&
         d.services().application.isActive() && !d.settingsOpen() && !d.metadataSheetUp() &&
         !d.auxiliaryPanelUp() && !d.documentTransitionRunning() && !d.modalSurfaceUp();
}

}  // namespace norvale
