/*
 * Makes the note document owner, returned as its NoteDocumentFlows interface, and the ordinary
 * note creation, each new per call and built on the given delegate.
 */
#include "NorvaleJP/note/NoteDocumentOwnerFactory.h"

#include "NorvaleJP/noteentry/OrdinaryNoteCreation.h"
#include "NorvaleJP/noteowner/NoteDocumentOwner.h"

namespace norvale {

std::shared_ptr<NoteDocumentFlows> makeNoteDocumentOwner(AppDelegate& delegate) {
  return std::make_shared<NoteDocumentOwner>(delegate);
}

std::shared_ptr<OrdinaryNoteCreation> makeOrdinaryNoteCreation(AppDelegate& delegate) {
  return std::make_shared<OrdinaryNoteCreation>(delegate);
}

}  // namespace norvale
