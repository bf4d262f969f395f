#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/shell/rules/SummaryMenuCommands.h"
#include "features/summaries/rules/NoteSummaryVariants.h"
#include "features/summaries/rules/SummaryTemplateChoice.h"

namespace norvale {

// The note's summary menu apart from its popup: the "summaryMenu" slot it
// renders, the fingerprint that spares the popup a re-render when nothing it
// shows changed, and what a choice made in it leads to. Pure; any thread.
struct SummaryVariantsMenu {
  // What the menu is built from at one moment.
  struct Facts {
    // Whether the note's variants may be read and shown at all.
    bool canUse = false;
    const NoteSummaryVariants* variants = nullptr;  // none when absent
    std::int64_t revision = 0;
    bool loading = false;
    std::string error;  // "" when the last read did not fail
    bool canGenerate = false;
    bool canSwitch = false;
    // The template a switch in progress goes to, and the template of a
    // generation whose outcome is owed.
    std::optional<std::string> switchingID;
    std::optional<std::string> pendingID;
  };

  static constexpr const char* kReadFailed =
      "要約の一覧を読み込めませんでした。閉じて開き直してください。";
  static constexpr const char* kNoInput = "メモや文字起こしがあると要約を作成できます。";

  // {"revision", "loading", "activeTemplateId", "items", "message"}.
  static nlohmann::json slot(const Facts& facts);
  static std::string fingerprint(const Facts& facts);

  enum class Choice { ignore, generate, switchVariant };
  struct Decision {
    Choice choice = Choice::ignore;
    SummaryTemplateChoice templateChoice;  // the item's, when not ignored
  };
  // A template chosen in the menu, against the menu as it is: ignored
  // unless it names, at the shown revision and version, an item of the
  // variants.
  static Decision choose(const SelectNoteSummaryTemplatePayload& chosen, const Facts& facts);
};

}  // namespace norvale
