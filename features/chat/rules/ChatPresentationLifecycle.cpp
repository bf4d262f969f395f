/*
 * Treats navigation as held while at least one of four tokens is present.
 */
#include "features/chat/rules/ChatPresentationLifecycle.h"

namespace norvale {

bool ChatPresentationLifecycle::navigationOwned(const std::optional<std::string>& entry,
                                                const std::optional<std::string>& presentation,
                                                const std::optional<std::string>& closing,
                                                const std::optional<std::string>& returning) {
  // Presence decides, not content: an optional that holds an empty string counts too.
  return entry || presentation || closing || returning;
}

}  // namespace norvale
