#pragma once

#include <memory>

namespace norvale {

class AppDelegate;
struct AppOwners;
class NoteDocumentFlows;
class OrdinaryNoteCreation;

// The note document owner and the ordinary note entry, each bound to the
// delegate through its own note documents' environment. Made once, for the
// delegate they are given, and live no longer than it.
std::shared_ptr<NoteDocumentFlows> makeNoteDocumentOwner(AppDelegate& delegate,
                                                         const AppOwners& owners);
std::shared_ptr<OrdinaryNoteCreation> makeOrdinaryNoteCreation(AppDelegate& delegate,
                                                               const AppOwners& owners);

}  // namespace norvale
