/*
 * Admits the service's answer only after its key set, the form of both ids and the meeting have
 * been checked, and copies the ids last.
 */
#include "features/notes/images/staging/NoteImageOwnedContext.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"

namespace norvale {

NoteImageOwnedContext::NoteImageOwnedContext(const nlohmann::json& context,
                                             std::string_view expectedMeeting,
                                             NoteImageDocumentKind kind) {
  constexpr auto stale = NoteImageStagingFailure::Kind::stale;
  const std::string_view noteField = contextNoteField(kind);
  if (!keys(context, {"meeting_id", noteField})) failStaging(stale);
  if (!NoteImageStagingJSON::uuid(member(context, "meeting_id"))) failStaging(stale);
  if (!NoteImageStagingJSON::uuid(member(context, noteField))) failStaging(stale);
  // The dereference relies on uuid() having accepted the member above, so these checks must keep
  // their order.
  if (*stringAt(context, "meeting_id") != expectedMeeting) failStaging(stale);
  meeting_ = std::string(expectedMeeting);
  note_ = *stringAt(context, noteField);
}

}  // namespace norvale
