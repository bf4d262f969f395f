#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace norvale {

// Which image of a note a fetch is for: the meeting, the note kind, the note
// revision, the image block and the attachment asset. A plain value; its
// fields are used as given (whoever makes it has checked them).
struct NativeNoteImageLocator {
  std::string meetingID;
  std::string kind;
  std::string blockID;
  std::string assetID;
  std::int64_t revision = 0;

  // A locator of usable parts: meeting, block and asset ids in UUID form,
  // kind "RAW" or "ENHANCED", revision 0 … 2^53 − 1. Throws
  // NativeNoteImageFailure "SELECTION_CHANGED" otherwise.
  static NativeNoteImageLocator make(std::string meetingID, std::string kind, std::int64_t revision,
                                     std::string blockID, std::string assetID);

  // The query items of an image content request, in this order:
  // meeting_id, kind, note_revision (decimal), block_id, context=CURRENT.
  std::vector<std::pair<std::string, std::string>> query() const;

  bool operator==(const NativeNoteImageLocator&) const = default;
};

}  // namespace norvale
