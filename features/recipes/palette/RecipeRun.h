#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "features/chat/rules/ChatScope.h"
#include "features/chat/rules/RecipeReceipt.h"
#include "features/chat/rules/RecipeRunIntent.h"

namespace norvale {

class ChatCoordinator;

// One recipe run as the recipes screen keeps it: the ticket that names it
// towards the page, the intent its chat sends (resent unchanged on a
// retry, so the chat and the service recognise the same run), the chat that
// holds its answer, its phase and, once there, the service's receipt.
struct RecipeSession {
  // The run is being sent, waits for the user to send it again, or its
  // answer is in the chat.
  enum class Phase { submitting, retry, result };
  // The phase as the recipes page names it.
  static const char* phaseText(Phase phase) {
    switch (phase) {
      case Phase::submitting:
        return "SUBMITTING";
      case Phase::retry:
        return "RETRY";
      case Phase::result:
        return "RESULT";
    }
    return "RETRY";
  }

  RecipeSession(std::string ticket, RecipeRunIntent intent, std::shared_ptr<ChatCoordinator> chat)
      : ticket(std::move(ticket)), intent(std::move(intent)), chat(std::move(chat)) {}

  std::string ticket;
  RecipeRunIntent intent;
  std::shared_ptr<ChatCoordinator> chat;
  Phase phase = Phase::submitting;
  std::optional<RecipeReceipt> receipt;
};

// The run's rules that need no palette: the intent and its wire body, the
// scope of a run target, and the check of the models a run may use.
namespace recipe_run {

// The intent for the recipe `item` at `revision` over `scope` with `model`:
// a fresh key (upper-case UUID) and the seven-key body serialised with
// sorted keys. Throws a status-0 HTTPFailure when an id is not a canonical
// lower-case UUID, the revision is below 1 or the model is blank or longer
// than 200 scalars.
RecipeRunIntent intent(const std::string& workspace, const ChatScope& scope,
                       const std::string& item, std::int64_t revision, const std::string& model);

// The chat scope of a selected target record ({"kind", "ids", "label"}).
ChatScope scopeOf(const nlohmann::json& target);

// The models reply read for runs.
struct Models {
  enum class Outcome { accepted, ignored, malformed };
  Outcome outcome = Outcome::ignored;
  // Accepted only: {"id", "label", "available"} entries in reply order.
  nlohmann::json entries = nlohmann::json::array();
};
// A reply without a "models" list, or with more than 100, is ignored; an
// entry with a blank or repeated id, a blank label or an "available" that is
// not a genuine boolean makes the whole reply malformed.
Models models(const nlohmann::json& reply);

}  // namespace recipe_run

}  // namespace norvale
