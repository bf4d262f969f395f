#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/summaries/rules/SummaryTemplateChoice.h"

namespace norvale {

// A note's summaries per template, as the service lists them: 1 to 1000
// variants in the service's order with the standard template first, the
// template whose summary the note shows now (a saved one) and whether the
// note has input and a transcript. Built only by parsing a reply. A plain
// value; any thread.
class NoteSummaryVariants {
 public:
  struct Item {
    SummaryTemplateChoice templateChoice;
    bool saved = false;
    bool operator==(const Item&) const = default;
  };

  static constexpr std::size_t maximumItems = 1000;

  // Throws AudioCaptureFailure(invalidState) for anything but the exact
  // reply form; names are kept untrimmed.
  static NoteSummaryVariants parse(const nlohmann::json& reply);

  const std::vector<Item>& items() const { return items_; }
  const std::optional<std::string>& activeTemplateID() const { return activeTemplateID_; }
  bool hasInput() const { return hasInput_; }
  bool hasTranscript() const { return hasTranscript_; }

 private:
  NoteSummaryVariants() = default;

  std::vector<Item> items_;
  std::optional<std::string> activeTemplateID_;
  bool hasInput_ = false;
  bool hasTranscript_ = false;
};

}  // namespace norvale
