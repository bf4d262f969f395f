#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// What the service confirmed of a submitted recipe run: the thread, the
// answer's job, the answer message and the question message, each a
// canonical lower-case UUID. A plain value.
struct RecipeReceipt {
  std::string threadID;
  std::string jobID;
  std::string assistantID;
  std::string messageID;

  // From the reply's "thread_id", "job_id", "assistant_message_id" and
  // "message_id"; throws a status-0 HTTPFailure when one is not a canonical
  // lower-case UUID.
  static RecipeReceipt fromReply(const nlohmann::json& reply);
};

}  // namespace norvale
