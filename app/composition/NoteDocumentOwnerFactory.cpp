#include "app/composition/NoteDocumentOwnerFactory.h"

#include "app/AppOwners.h"
#include "app/composition/AppNoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "features/notes/glue/OrdinaryNoteCreation.h"

namespace norvale {

std::shared_ptr<NoteDocumentFlows> makeNoteDocumentOwner(AppDelegate& delegate) {
  return std::make_shared<NoteDocumentOwner>(makeAppNoteDocumentEnvironment(delegate));
}

std::shared_ptr<OrdinaryNoteCreation> makeOrdinaryNoteCreation(AppDelegate& delegate) {
  return std::make_shared<OrdinaryNoteCreation>(makeAppNoteDocumentEnvironment(delegate));
}

}  // namespace norvale
