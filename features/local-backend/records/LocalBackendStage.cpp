/*
 * Gives each stage its raw text and its Japanese label from one switch, so both texts of a stage
 * are edited together. Parsing searches the stages through that same switch, so reading and
 * writing cannot drift apart.
 */
#include "features/local-backend/records/LocalBackendStage.h"

namespace norvale {

namespace {
struct StageText {
  std::string_view raw;
  std::string_view label;
};

StageText text(LocalBackendStage stage) {
  switch (stage) {
    case LocalBackendStage::service:
      return {"SERVICE", "サービス"};
    case LocalBackendStage::descriptor:
      return {"DESCRIPTOR", "配布設定"};
    case LocalBackendStage::exclusion:
      return {"EXCLUSION", "起動の重複確認"};
    case LocalBackendStage::existingData:
      return {"EXISTING_DATA", "保存データ"};
    case LocalBackendStage::image:
      return {"IMAGE", "実行イメージ"};
    case LocalBackendStage::database:
      return {"DATABASE", "データベース"};
    case LocalBackendStage::compatibility:
      return {"COMPATIBILITY", "互換性"};
    case LocalBackendStage::api:
      return {"API", "サーバー"};
    case LocalBackendStage::readiness:
      return {"READINESS", "接続確認"};
    case LocalBackendStage::cleanup:
      return {"CLEANUP", "起動処理の終了確認"};
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer; it reads
  // as service.
  return {"SERVICE", "サービス"};
}
}  // namespace

std::string_view rawValue(LocalBackendStage stage) {
  return text(stage).raw;
}

std::string_view label(LocalBackendStage stage) {
  return text(stage).label;
}

std::optional<LocalBackendStage> localBackendStage(std::string_view raw) {
  // The comparison is exact, so "service" finds nothing. A stage left out of
  // kAllLocalBackendStages would still print but never parse.
  for (LocalBackendStage stage : kAllLocalBackendStages)
    if (rawValue(stage) == raw) return stage;
  return std::nullopt;
}

}  // namespace norvale
