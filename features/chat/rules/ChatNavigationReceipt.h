#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace norvale {

// The chat page's answer when it was asked to settle its input: the draft
// text it holds and the chat epoch it answered under. A plain value.
struct ChatNavigationReceipt {
  std::string text;
  std::int64_t epoch = 0;
};

// Called once with the page's receipt, or with none when the page could not
// be asked, did not answer in time or answered nothing.
using ChatReceiptCompletion = std::function<void(std::optional<ChatNavigationReceipt>)>;

}  // namespace norvale
