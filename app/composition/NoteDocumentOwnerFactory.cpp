/*
 * Hides the concrete classes behind forward-declared types, so a caller of the header needs
 * neither the definitions of the owners nor that of their environment.
 */
#include "app/composition/NoteDocumentOwnerFactory.h"

#include "app/AppOwners.h"
#include "app/composition/AppNoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "features/notes/glue/OrdinaryNoteCreation.h"

namespace norvale {

std::shared_ptr<NoteDocumentFlows> makeNoteDocumentOwner(AppDelegate& delegate,
                                                         const AppOwners& owners) {
  // Returned as NoteDocumentFlows: code that needs the concrete owner casts down, as
  // NoteHarness::notes() does.
  return std::make_shared<NoteDocumentOwner>(makeAppNoteDocumentEnvironment(delegate, owners));
}

std::shared_ptr<OrdinaryNoteCreation> makeOrdinaryNoteCreation(AppDelegate& delegate,
                                                               const AppOwners& owners) {
  return std::make_shared<OrdinaryNoteCreation>(makeAppNoteDocumentEnvironment(delegate, owners));
}

}  // namespace norvale
