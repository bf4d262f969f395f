/*
 * Translates attachment states to wire texts and back. The texts stand only in wireName, and the
 * reverse lookup compares against its results, so both directions agree. A new enumerator needs a
 * case in the switch and a place in the lookup's list.
 */
#include "features/notes/images/staging/NoteImageAttachmentState.h"

namespace norvale {

std::string_view wireName(NoteImageAttachmentState state) {
  switch (state) {
    case NoteImageAttachmentState::uploading:
      return "UPLOADING";
    case NoteImageAttachmentState::scanning:
      return "SCANNING";
    case NoteImageAttachmentState::available:
      return "AVAILABLE";
    case NoteImageAttachmentState::rejected:
      return "REJECTED";
    case NoteImageAttachmentState::invalidated:
      return "INVALIDATED";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "INVALIDATED";
}

std::optional<NoteImageAttachmentState> noteImageAttachmentStateFromWire(std::string_view text) {
  using State = NoteImageAttachmentState;
  for (const State state :
       {State::uploading, State::scanning, State::available, State::rejected, State::invalidated})
    if (wireName(state) == text) return state;
  return std::nullopt;
}

}  // namespace norvale
