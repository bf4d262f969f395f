#include "app/composition/EditorNoteWiring.h"

#include <optional>

#include "app/AppDelegate.h"
#include "app/WindowState.h"
#include "features/account/flows/AccountState.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/flows/NoteState.h"
#include "features/session/client/APIClient.h"

namespace norvale {

std::string EditorNoteWiring::key() const {
  return std::to_string(serial) + "|" + user + "|" + workspace + "|" + meeting + "|" + kind + "|" +
         session + "|" + handle + "|" + nonce;
}

bool editorNoteStillShown(AppDelegate& d, const EditorNoteWiring& wiring, const EditorHost& host) {
  const std::shared_ptr<APIClient> client = wiring.client.lock();
  if (!client || d.account().api != client || d.account().userID != wiring.user ||
      d.account().workspace != wiring.workspace || d.shellScreen() != "NOTE" ||
      d.windows().editor.get() != &host || !d.sessionUsable())
    return false;
  const NoteState& note = d.note();
  if (note.meetingID() != wiring.meeting || note.loadedKind != wiring.kind) return false;
  const std::optional<Binding>& binding = host.binding();
  return binding && binding->sessionID() == wiring.session && binding->handle() == wiring.handle &&
         binding->nonce() == wiring.nonce;
}

}  // namespace norvale
