#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// The summary models the service offers a workspace, and the choice the
// panel shows from the user's stored preference. A catalogue or preference
// out of form never replaces what the panel holds: the readers give nothing
// and the caller shows `invalidMessage`. A plain value; pure; any thread.
class SummaryModelCatalogue {
 public:
  struct Entry {
    std::string id;
    std::string label;  // at most 200 characters
    bool available = false;

    // {"id", "label", "available"}: the panel's model entry.
    nlohmann::json wire() const;
    bool operator==(const Entry&) const = default;
  };

  static constexpr std::size_t maximumModels = 100;
  static constexpr const char* invalidMessage =
      "要約モデルの一覧・設定の形式を確認できません。現在の選択を保持しています。設定を更新して確認"
      "して"
      "ください。（確認コード: SUMMARY_MODEL_CATALOG_INVALID）";

  // The reply of the model catalogue read: {"models": at most 100 objects
  // with "id", "label", "available"; "default_model_id"}; other keys are
  // ignored. Labels longer than 200 characters are cut.
  static std::optional<SummaryModelCatalogue> parse(const nlohmann::json& reply);

  // The catalogue and selected id to store after reading the preference
  // reply: its "model_id" when listed; an unlisted valid id appended as
  // unavailable (unless the catalogue is full); for null the current
  // selection, else the default, else "" when neither is listed. Nothing
  // when the preference is out of form.
  struct Selection {
    std::vector<Entry> entries;
    std::string selected;
  };
  std::optional<Selection> choose(const std::string& currentSelection,
                                  const nlohmann::json& preference) const;

  // `modelID` names an available entry of `entries` (every entry is looked
  // at: an unavailable one with that id does not end the search).
  static bool selectable(const std::vector<Entry>& entries, const nlohmann::json* modelID);

  const std::vector<Entry>& entries() const { return entries_; }
  const std::string& defaultModelID() const { return defaultModelID_; }

 private:
  std::vector<Entry> entries_;
  std::string defaultModelID_;
};

}  // namespace norvale
