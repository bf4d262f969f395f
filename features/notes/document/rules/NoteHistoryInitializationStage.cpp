#include "features/notes/document/rules/NoteHistoryInitializationStage.h"

namespace norvale {

std::string_view wireName(NoteHistoryInitializationStage stage) {
  switch (stage) {
    case NoteHistoryInitializationStage::starting:
      return "STARTING";
    case NoteHistoryInitializationStage::navigationFinished:
      return "NAVIGATION_FINISHED";
    case NoteHistoryInitializationStage::ready:
      return "READY";
    case NoteHistoryInitializationStage::applied:
      return "APPLIED";
    case NoteHistoryInitializationStage::unconfirmed:
      return "UNCONFIRMED";
  }
  return "UNCONFIRMED";
}

NoteHistoryInitializationStage initializationStageFromWire(std::string_view text) {
  for (NoteHistoryInitializationStage stage :
       {NoteHistoryInitializationStage::starting,
        NoteHistoryInitializationStage::navigationFinished, NoteHistoryInitializationStage::ready,
        NoteHistoryInitializationStage::applied}) {
    if (text == wireName(stage)) return stage;
  }
  return NoteHistoryInitializationStage::unconfirmed;
}

}  // namespace norvale
