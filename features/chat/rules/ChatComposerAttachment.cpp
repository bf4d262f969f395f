/*
 * Maps a composer attachment's kind and state to the names the page shows, and settles its state
 * once the service has checked it.
 */
#include "features/chat/rules/ChatComposerAttachment.h"

namespace norvale {

std::string_view ChatComposerAttachment::wireName(Kind kind) {
  return kind == Kind::image ? "IMAGE" : "FILE";
}

std::string_view ChatComposerAttachment::wireName(State state) {
  switch (state) {
    case State::uploading:
      return "UPLOADING";
    case State::ready:
      return "READY";
    case State::failed:
      return "FAILED";
  }
  // Reached only by a value outside the enumerators, which then shows as unusable.
  return "FAILED";
}

void ChatComposerAttachment::applyCompletion(const std::string& completedState,
                                             std::int64_t completedVersion) {
  // Kept for a refused file too.
  version = completedVersion;
  if (completedState == "AVAILABLE") {
    state = State::ready;
    status = "添付できます";
  } else {
    state = State::failed;
    status = "ファイルを利用できません。外して別のファイルを選んでください。";
  }
}

}  // namespace norvale
