/*
 * Ties each local backend error code to a stable raw token and a Japanese sentence for the user.
 * One switch holds both texts, rawValue() and sentence() each take their half, and
 * localBackendErrorCode() goes back from token to code by comparing against rawValue(), so the two
 * directions cannot drift apart.
 */
#include "features/local-backend/records/LocalBackendErrorCode.h"

namespace norvale {

namespace {
// Both views point at string literals, so they stay valid after text() returns and for the rest of
// the program.
struct CodeText {
  std::string_view raw;
  std::string_view sentence;
};

CodeText text(LocalBackendErrorCode code) {
  using C = LocalBackendErrorCode;
  switch (code) {
    case C::descriptorRequired:
      return {
          "LOCAL_DESCRIPTOR_REQUIRED",
          "起動に必要な配布設定がありません。対応する署名済みアプリを配布元に確認してください。"};
    case C::descriptorInvalid:
      return {"LOCAL_DESCRIPTOR_INVALID",
              "配布設定を検証できません。アプリの配布元に更新を確認してください。"};
    case C::signatureRejected:
      return {"LOCAL_SIGNATURE_REJECTED",
              "アプリまたは起動サービスの署名を確認できません。配布元の正規版を使用してください。"};
    case C::serviceNotRegistered:
      // The sentence tells the user that registering alone does not start the server.
      return {"LOCAL_SERVICE_NOT_REGISTERED",
              "起動サービスが未登録です。登録操作を行ってください。登録だけではサーバーは起動しませ"
              "ん。"};
    case C::serviceApprovalRequired:
      return {"LOCAL_SERVICE_APPROVAL_REQUIRED",
              "起動サービスの許可が必要です。システム設定で許可した後、改めて起動してください。"};
    case C::serviceUnavailable:
      return {"LOCAL_SERVICE_UNAVAILABLE",
              "起動サービスに応答がありません。状態を確認してください。すでに送った起動操作は置き換"
              "えません。"};
    case C::protocolMismatch:
      return {
          "LOCAL_PROTOCOL_MISMATCH",
          "アプリと起動サービスの通信形式が一致しません。対応する版を配布元に確認してください。"};
    case C::dockerUnavailable:
      return {
          "LOCAL_DOCKER_UNAVAILABLE",
          "Dockerの利用可能な応答を確認できません。Dockerを手動で起動し、状態を確認してください。"};
    case C::imageUnavailable:
      // The sentence states that the image is not fetched automatically.
      return {"LOCAL_IMAGE_UNAVAILABLE",
              "指定されたローカル実行イメージがありません。配布元に準備を依頼してください。自動取得"
              "は行いません。"};
    // The sentence says that no new database is created, so it must change if that behaviour does.
    case C::existingDataRequired:
      return {"LOCAL_EXISTING_DATA_REQUIRED",
              "初期化済みの保存データを確認できません。配布元に既存環境の確認を依頼してください。新"
              "しいDBは作りません。"};
    case C::installationMismatch:
      return {
          "LOCAL_INSTALLATION_MISMATCH",
          "保存データと配布設定の対応を確認できません。配布元に既存環境の確認を依頼してください。"};
    // Covers both a runtime in use and one that cannot be told apart from it; the text says other
    // processes are not stopped.
    case C::runtimeInUse:
      return {"LOCAL_RUNTIME_IN_USE",
              "既存の実行環境が使用中か、安全に区別できません。状態を確認してください。他の処理は停"
              "止しません。"};
    // The sentence says that starting does not update the database.
    case C::updateRequired:
      return {"LOCAL_UPDATE_REQUIRED",
              "保存データと実行する版に互換性の更新が必要です。配布元に更新を依頼してください。起動"
              "操作ではDBを更新しません。"};
    case C::recoveryRequired:
      return {"LOCAL_RECOVERY_REQUIRED",
              "以前の起動処理の状態を確認する必要があります。配布元に復旧を依頼してください。別の起"
              "動は行いません。"};
    // Here the result is still unknown, whereas startFailed reports a start that did not succeed.
    // The text points to checking the same operation and rules out another start.
    case C::startUnknown:
      return {"LOCAL_START_UNKNOWN",
              "起動結果を確認できていません。同じ操作の状態を確認してください。別の起動や保存データ"
              "の変更は行いません。"};
    case C::startFailed:
      return {
          "LOCAL_START_FAILED",
          "サーバーを起動できませんでした。表示された段階を配布元に伝え、状態を確認してください。"};
    case C::readinessFailed:
      return {"LOCAL_READINESS_FAILED",
              "起動後の接続確認に成功していません。接続を再試行してください。ログインや未保存内容の"
              "送信は行いません。"};
  }
  // Reached only for a value that no case names, for example one cast from an integer.
  return {"LOCAL_START_UNKNOWN", ""};
}
}  // namespace

std::string_view rawValue(LocalBackendErrorCode code) {
  return text(code).raw;
}

std::string_view sentence(LocalBackendErrorCode code) {
  return text(code).sentence;
}

// Scans the list and compares exactly, including case: "LOCAL_START_FAILED" gives startFailed,
// while "local_start_failed" gives nullopt. A code missing from kAllLocalBackendErrorCodes would
// not be found, even with a case in text().
std::optional<LocalBackendErrorCode> localBackendErrorCode(std::string_view raw) {
  for (LocalBackendErrorCode code : kAllLocalBackendErrorCodes)
    if (rawValue(code) == raw) return code;
  return std::nullopt;
}

}  // namespace norvale
