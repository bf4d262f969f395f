#include "features/folders/rules/FolderFailureText.h"

#include <nlohmann/json.hpp>

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

constexpr std::string_view kNotCompleted = "が完了していません。";
constexpr std::string_view kCodeOpen = "（確認コード: ";
constexpr std::string_view kCodeClose = "）";

std::string_view advice(std::int64_t status) {
  switch (status) {
    case 403:
    case 404:
      return "アクセス権または対象の状態を確認し、一覧を更新してください。";
    case 409:
      return "別の更新がありました。最新状態を確認し、入力内容を確認してください。";
    case 0:
      return "応答を確認できませんでした。接続を確認してください。";
    default:
      return "接続と対象の状態を確認してください。";
  }
}

}  // namespace

std::string FolderFailureText::failure(const std::exception_ptr& error,
                                       std::string_view operation) {
  std::string text(operation);
  if (const auto* own = exceptionAs<FolderConfirmationFailure>(error)) {
    text.append(kNotCompleted).append("最新状態を確認してください。").append(kCodeOpen);
    text.append(own->code()).append(kCodeClose);
    return text;
  }
  if (const auto* refusal = exceptionAs<HTTPFailure>(error)) {
    const std::int64_t status = refusal->status();
    text.append(kNotCompleted).append(advice(status)).append(kCodeOpen);
    if (refusal->safeCode()) {
      text.append(*refusal->safeCode());
    } else {
      text.append("HTTP_").append(std::to_string(status));
    }
    if (status >= 100 && status <= 599) text.append(" / HTTP ").append(std::to_string(status));
    if (refusal->requestID()) text.append(" / request_id: ").append(*refusal->requestID());
    text.append(kCodeClose);
    return text;
  }
  text.append(kNotCompleted)
      .append("接続を確認して状態を更新してください。")
      .append(kCodeOpen)
      .append("CONTAINER_CONTEXT_CHANGED")
      .append(kCodeClose);
  return text;
}

std::string FolderFailureText::deletionFailure(const std::exception_ptr& error, bool unknown) {
  if (const auto* refusal = exceptionAs<HTTPFailure>(error);
      refusal != nullptr && refusal->status() == 503 && refusal->safeCode()) {
    const std::string& code = *refusal->safeCode();
    std::string_view sentence;
    if (code == "FOLDER_DEPENDENCY_UNAVAILABLE") {
      sentence =
          "削除対象の資料の依存関係の確認に失敗しました。この資料を参照する処理の停止と保存済み出力"
          "の"
          "扱いを安全に確認できませんでした。フォルダーと資料は変更していません。最新の状態を確認し"
          "、"
          "解消しない場合は確認コードを添えて問い合わせてください。";
    } else if (code == "FOLDER_OBJECT_PURGE_UNAVAILABLE") {
      sentence =
          "フォルダー削除の準備に失敗しました。資料の保存先を安全に削除するための接続設定が利用でき"
          "ま"
          "せん。フォルダーと資料は変更していません。設定を確認してから、もう一度操作してください"
          "。";
    } else if (code == "FOLDER_OBJECT_IDENTITY_UNVERIFIED") {
      sentence =
          "削除対象の資料の確認に失敗しました。保存先が削除対象の資料だけに対応することを確認できま"
          "せ"
          "んでした。フォルダーと資料は変更していません。現在の状態を更新し、解消しない場合は確認コ"
          "ー"
          "ドを添えて問い合わせてください。";
    }
    if (!sentence.empty()) return std::string(sentence) + refusal->safePresentationSuffix();
  }
  if (!unknown) {
    return failure(error, "フォルダー削除の確認") +
           " 削除の確認を完了できませんでした。最新状態を確認してから操作してください。";
  }
  return failure(error, "フォルダー削除の受付結果の確認") +
         " 削除が受け付けられたか確認できません。同じ操作の結果だけを確認してください。別の削除操作"
         "は送りません。";
}

bool FolderFailureText::deleteCapability(const nlohmann::json* record) {
  if (record == nullptr || !record->is_object()) return false;
  const nlohmann::json* kind = member(*record, "kind");
  if (kind == nullptr || *kind != "FOLDER") return false;
  const nlohmann::json* capabilities = member(*record, "capabilities");
  if (capabilities == nullptr || !capabilities->is_object()) return false;
  const nlohmann::json* canDelete = member(*capabilities, "can_delete");
  return canDelete != nullptr && canDelete->is_boolean() && canDelete->get<bool>();
}

}  // namespace norvale
