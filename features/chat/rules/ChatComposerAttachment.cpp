#include "features/chat/rules/ChatComposerAttachment.h"

namespace norvale {

void ChatComposerAttachment::applyCompletion(const std::string& completedState,
                                             std::int64_t completedVersion) {
  version = completedVersion;
  if (completedState == "AVAILABLE") {
    state = "READY";
    status = "添付できます";
  } else {
    state = "FAILED";
    status = "ファイルを利用できません。外して別のファイルを選んでください。";
  }
}

}  // namespace norvale
