#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale {

class HTTPFailure;

// The fixed Japanese sentences of a rewrite's failures. Pure; any thread.
class NoteRewriteTexts {
 public:
  NoteRewriteTexts() = delete;

  // The sentence that replaces a failure's own message for this code at
  // this step ("INTENT", "TARGET", "GENERATION", "APPLY", "PUBLISH",
  // "RELEASE", "HISTORY"), or none. Codes compare byte for byte.
  static std::optional<std::string> specificMessage(std::string_view code, std::string_view stage);

  // Why the service refused to stop a rewrite, ending with the refusal's
  // check code, status and request id when it has them.
  static std::string cancelRejectionCause(const HTTPFailure& refusal);
};

}  // namespace norvale
