#include "app/owners/notes/NoteDocumentOwnerFactory.h"

#include "app/owners/notes/NoteDocumentOwner.h"
#include "app/owners/notes/OrdinaryNoteCreation.h"

namespace norvale {

std::shared_ptr<NoteDocumentFlows> makeNoteDocumentOwner(AppDelegate& delegate) {
  return std::make_shared<NoteDocumentOwner>(delegate);
}

std::shared_ptr<OrdinaryNoteCreation> makeOrdinaryNoteCreation(AppDelegate& delegate) {
  return std::make_shared<OrdinaryNoteCreation>(delegate);
}

}  // namespace norvale
