#include "NorvaleJP/note/NoteDocumentOwnerFactory.h"

#include "NorvaleJP/note/NoteDocumentFlows.h"

namespace norvale {

std::shared_ptr<NoteDocumentFlows> makeNoteDocumentOwner(AppDelegate&) {
  return nullptr;
}

std::shared_ptr<OrdinaryNoteCreation> makeOrdinaryNoteCreation(AppDelegate&) {
  return nullptr;
}

}  // namespace norvale
