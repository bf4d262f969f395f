/*
 * Builds the JSON of a summary choice once, in a factory that checks its inputs first, and keeps
 * it unchanged for sending. An invalid input gives an empty optional and no object, so holders of
 * a choice need not check it again.
 */
#include "features/summaries/rules/CaptureSummaryChoice.h"

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

bool letterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// An absent model id is written as an explicit null, so the model_id key is present either way.
nlohmann::json modelValue(const std::optional<std::string>& modelID) {
  return modelID ? nlohmann::json(*modelID) : nlohmann::json(nullptr);
}

}  // namespace

const CaptureSummaryChoice& CaptureSummaryChoice::skip() {
  // One shared instance, built on first use and handed out by reference.
  static const CaptureSummaryChoice choice(nlohmann::json{{"mode", "SKIP"}});
  return choice;
}

std::optional<CaptureSummaryChoice> CaptureSummaryChoice::standard(
    std::optional<std::string> modelID) {
  if (modelID && !validModelID(*modelID)) return std::nullopt;
  return CaptureSummaryChoice(
      nlohmann::json{{"mode", "STANDARD_DEFAULT"}, {"model_id", modelValue(modelID)}});
}

std::optional<CaptureSummaryChoice> CaptureSummaryChoice::selected(
    std::string_view templateID, std::int64_t revision, std::optional<std::string> modelID) {
  if (!crypto::UUID::isCanonical(templateID)) return std::nullopt;
  if (revision < 1 || revision > kMaxSafeInteger) return std::nullopt;
  if (modelID && !validModelID(*modelID)) return std::nullopt;
  return CaptureSummaryChoice(nlohmann::json{{"mode", "SELECTED"},
                                             {"template_id", std::string(templateID)},
                                             {"template_revision", revision},
                                             {"model_id", modelValue(modelID)}});
}

bool CaptureSummaryChoice::validModelID(std::string_view modelID) {
  // The empty test must precede front(). The first character has a stricter rule: "a/b" passes,
  // "/ab" does not.
  if (modelID.empty() || modelID.size() > 200 || !letterOrDigit(modelID.front())) return false;
  for (char c : modelID)
    if (!letterOrDigit(c) && c != '.' && c != '_' && c != ':' && c != '-' && c != '/') return false;
  return true;
}

bool CaptureSummaryChoice::skipsSummary() const {
  const auto mode = value_.find("mode");
  return mode != value_.end() && *mode == "SKIP";
}

}  // namespace norvale
