/*
 * Builds the identifying parts of one image request: make refuses unusable parts with an
 * exception, and query turns a locator into ordered name and value pairs.
 */
#include "features/session/images/NativeNoteImageLocator.h"

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale {

NativeNoteImageLocator NativeNoteImageLocator::make(std::string meetingID, std::string kind,
                                                    std::int64_t revision, std::string blockID,
                                                    std::string assetID) {
  // The ids go into the request's path and query: only ids in their one
  // canonical form.
  const bool usable = crypto::UUID::isCanonical(meetingID) && crypto::UUID::isCanonical(blockID) &&
                      crypto::UUID::isCanonical(assetID) && (kind == "RAW" || kind == "ENHANCED") &&
                      revision >= 0 && revision <= kMaxSafeInteger;
  if (!usable) throw NativeNoteImageFailure("SELECTION_CHANGED");
  // Aggregate initialization follows the order of the struct's fields, not of the parameters:
  // revision goes last, and two exchanged strings would still compile.
  return NativeNoteImageLocator{std::move(meetingID), std::move(kind), std::move(blockID),
                                std::move(assetID), revision};
}

// The values are returned unescaped, and assetID is not among them.
std::vector<std::pair<std::string, std::string>> NativeNoteImageLocator::query() const {
  return {{"meeting_id", meetingID},
          {"kind", kind},
          {"note_revision", std::to_string(revision)},
          {"block_id", blockID},
          {"context", "CURRENT"}};
}

}  // namespace norvale
