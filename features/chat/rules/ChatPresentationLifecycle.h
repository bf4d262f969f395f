#pragma once

#include <optional>
#include <string>

namespace norvale {

// The selected-notes chat's hold on navigation. Stateless.
class ChatPresentationLifecycle {
 public:
  ChatPresentationLifecycle() = delete;

  // True while an entry, a presentation, a close or a return is under way.
  static bool navigationOwned(const std::optional<std::string>& entry,
                              const std::optional<std::string>& presentation,
                              const std::optional<std::string>& closing,
                              const std::optional<std::string>& returning);
};

}  // namespace norvale
