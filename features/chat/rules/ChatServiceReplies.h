#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/chat/rules/ChatScope.h"

namespace norvale {

// How the chat reads the service's failures and attachment replies.
// Stateless; any thread.
class ChatServiceReplies {
 public:
  ChatServiceReplies() = delete;

  struct AttachmentRecord {
    std::string id;
    std::string state;
    std::int64_t version = 0;
  };

  // An HTTPFailure of status 401, 403, 404 or 410.
  static bool isDenied(const std::exception_ptr& error);
  // An HTTPFailure of status 409 with the code "CONCURRENT_CHANGE".
  static bool isHistoryReadConflict(const std::exception_ptr& error);
  // The safe code of an HTTPFailure, if any.
  static std::optional<std::string> safeCode(const std::exception_ptr& error);
  // The check-code suffix of an HTTPFailure; empty for anything else.
  static std::string suffix(const std::exception_ptr& error);
  // An attachment record with exactly "id", "state" and "version": a
  // canonical id (equal to `expected` when given), a state among `states`
  // and a version above 0. Throws a status-0 HTTPFailure otherwise.
  static AttachmentRecord attachmentResult(const nlohmann::json& reply,
                                           const std::optional<std::string>& expected,
                                           const std::vector<std::string>& states);
  // The sentence for a refusal the user can act on, with its suffix; none
  // for any other failure.
  static std::optional<std::string> inputFailure(const std::exception_ptr& error,
                                                 ChatScope::Kind scope);
};

}  // namespace norvale
