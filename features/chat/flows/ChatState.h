#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

// The chat pane's state the lifecycle reads, with the starting values of a
// fresh process. Plain fields; main thread.
struct ChatState {
  enum class Scope { meeting, selected, folder, workspace, mine };
  std::optional<Scope> chatScope;
  bool homeChatSidebar = false;
  bool homeChatObscured = false;
  std::optional<std::int64_t> homeChatLayoutEpoch;
  std::optional<std::string> homeChatFailedBinding;
  std::optional<std::string> mineChatFailedBinding;
  std::optional<std::string> selectedChatEntryPending;
  std::optional<std::string> selectedChatClosing;
  std::optional<std::string> selectedChatReturnPending;
  bool selectedChatPresented = false;
  bool selectedChatReturnFocusing = false;
};

}  // namespace norvale
