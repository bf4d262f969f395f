// Drives the two editors' page commands the way their hosts take them:
// every record of the input is either a text the recipe editor page posts,
// admitted by RecipeEditorValidator, or a template editor command (action
// and payload, as the recording panel's envelope hands them on) checked by
// validTemplateEditorCommand. Checks the promises the editing services
// build on.
//
// Input: records separated by the byte 0x1E. A record's first byte picks
// the editor (its lowest bit: 0 the recipe page, 1 the template editor) and
// moves the recipe page's clock forward by (byte >> 1) steps of 10 ms. A
// recipe record's rest is the posted text, in which "@N" stands for the
// document's nonce; a template record's rest is the action, the byte 0x1F
// and the payload's JSON text.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/recipes/rules/RecipeDraftFields.h"
#include "features/recipes/rules/RecipeEditorCommandRules.h"
#include "features/recipes/rules/RecipeEditorValidator.h"
#include "features/summaries/templates-editor/TemplateDraftFields.h"
#include "features/summaries/templates-editor/TemplateEditorWire.h"

namespace {

using nlohmann::json;
using norvale::BridgeFailure;
using norvale::RecipeEditorValidator;

constexpr std::string_view kNonce =
    "5f1c0e7a9b3d2468ace0f13579bdf2468ace0f13579bdf2468ace0f13579bdf2";
constexpr std::size_t kPayloadLimit = 262'144;

void require(bool condition) {
  if (!condition) std::abort();
}

std::string substitute(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 1 < text.size() && text[i + 1] == 'N') {
      out += kNonce;
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// What the editing services read of an admitted payload without checking
// again: its identifiers, and fields that build.
void recipeAdmitted(const norvale::RecipeEditorCommand& command) {
  require(command.payload.is_object());
  require(command.contextEpoch >= 1 && command.contextEpoch <= norvale::kMaxSafeInteger);
  require(norvale::validRecipeEditorCommand(command.action, command.payload));
  require(norvale::stringAt(command.payload, "editingGeneration") != nullptr);
  require(norvale::stringAt(command.payload, "clientDraftId") != nullptr);
  if (command.action == "COMMIT_RECIPE_DRAFT")
    norvale::RecipeDraftFields::fromWire(command.payload.at("fields"));
  // What the page sent can be written again (state pushes and logs do).
  (void)norvale::canonicalJSONData(command.payload);
}

void recipeMessage(RecipeEditorValidator& validator, std::string_view record) {
  const std::string text = substitute(record);
  const std::int64_t before = validator.lastSequence();
  try {
    const norvale::RecipeEditorCommand command = validator.admit(text);
    // An admitted message raised the sequence number to its own "seq".
    require(validator.lastSequence() > before);
    recipeAdmitted(command);
    // The same text again is a replay.
    try {
      validator.admit(text);
      std::abort();
    } catch (const BridgeFailure&) {
    }
  } catch (const BridgeFailure& failure) {
    require(failure.kind() == BridgeFailure::Kind::badFrame ||
            failure.kind() == BridgeFailure::Kind::rateLimit);
    // A refusal never uses up a sequence number.
    require(validator.lastSequence() == before);
  } catch (const json::exception&) {
    require(validator.lastSequence() == before);
  }
}

void templateCommand(std::string_view record) {
  const std::size_t split = record.find('\x1f');
  if (split == std::string_view::npos) return;
  const std::string action(record.substr(0, split));
  json payload;
  try {
    payload = norvale::StrictJSON::parse(record.substr(split + 1), kPayloadLimit);
  } catch (const std::exception&) {
    return;  // the panel's envelope refuses it before the check
  }
  const bool admitted = norvale::validTemplateEditorCommand(action, payload);
  // The check has no state: the same command gets the same answer.
  require(admitted == norvale::validTemplateEditorCommand(action, payload));
  if (!admitted) return;
  require(payload.is_object());
  if (action == "COMMIT_TEMPLATE_DRAFT")
    norvale::TemplateDraftFields::fromWire(payload.at("fields"));
  if (action == "RESOLVE_TEMPLATE_CONFLICT" && payload.at("mergedFields").is_object())
    norvale::TemplateDraftFields::fromWire(payload.at("mergedFields"));
  if (!norvale::isTemplateOpeningAction(action)) {
    require(norvale::draftUUID(norvale::member(payload, "editingGeneration")));
    require(norvale::draftUUID(norvale::member(payload, "clientDraftId")));
  }
  // Written and read back, it is the same command.
  const std::string written = norvale::canonicalJSONData(payload);
  require(norvale::validTemplateEditorCommand(
      action, norvale::StrictJSON::parse(written, kPayloadLimit + written.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double seconds = 360'000;
  RecipeEditorValidator validator{std::string(kNonce), [&seconds] { return seconds; }};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\x1e', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view record = input.substr(start, end - start);
    if (!record.empty()) {
      const auto control = static_cast<unsigned char>(record.front());
      seconds += 0.01 * (control >> 1);
      if ((control & 1) == 0)
        recipeMessage(validator, record.substr(1));
      else
        templateCommand(record.substr(1));
    }
    start = end + 1;
  }
  return 0;
}
