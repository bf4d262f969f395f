#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "features/chat/rules/ChatPresenterEnvironment.h"

namespace norvale {

class Executor;

// What the chat owner needs of the application: what its presenter asks,
// the executor its parts run on, and the recording notes the chat over the
// open note is given. Implemented by the composition; main thread only.
class ChatOwnerEnvironment : public ChatPresenterEnvironment {
 public:
  ~ChatOwnerEnvironment() override = default;

  virtual Executor& executor() = 0;
  // The recording notes the chat over the open note was last given (none:
  // it shows none); its own generate button offers what they offer.
  virtual void offerRecordingNotes(const std::optional<nlohmann::json>& notes) = 0;
};

}  // namespace norvale
