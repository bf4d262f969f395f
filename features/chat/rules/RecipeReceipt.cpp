/*
 * Builds a receipt from the service's reply to a submitted recipe run, checking each identifier
 * before it is read, so one bad field refuses the whole reply.
 */
#include "features/chat/rules/RecipeReceipt.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/chat/rules/ChatWireChecks.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

RecipeReceipt RecipeReceipt::fromReply(const nlohmann::json& reply) {
  const auto read = [&reply](const char* key) {
    const nlohmann::json* value = member(reply, key);
    if (!chatUUID(value)) throw HTTPFailure(0);
    return value->get<std::string>();
  };
  return {read("thread_id"), read("job_id"), read("assistant_message_id"), read("message_id")};
}

}  // namespace norvale
