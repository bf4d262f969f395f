/*
 * Turns errors from image work into one failure with an image code and a Japanese sentence for the
 * user. classify picks the code, going through fromRefusal for an HTTPFailure, which is kept
 * inside the result. message later looks up the sentence for that code and adds the code and the
 * refusal's suffix.
 */
#include "features/session/images/NativeNoteImageFailure.h"

#include <array>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"

namespace norvale {

namespace {

struct CodeText {
  std::string_view code;
  std::string_view text;
};

// Where a sentence sends the user to the other platform's places it names
// this desktop's: the keyring for the Keychain, the PC's free space, the
// installed package for a signed copy.
constexpr std::array<CodeText, 20> kTexts = {{
    {"USER_CANCELED", "画像の操作をキャンセルしました。"},
    {"IMAGE_OUTPUT_UNCONFIRMED",
     "画像のコピーまたは保存の完了を確認できません。出力先を確認してください。同じ出力を自動再試行"
     "していません。"},
    {"IMAGE_UPLOAD_UNCONFIRMED",
     "画像の保存結果を確認できません。原稿を保持しています。画像を追加する操作から前回の同じ保存結"
     "果を確認してください。"},
    {"IMAGE_STAGING_KEY_UNAVAILABLE",
     "画像の一時保存に必要なキーリングの鍵を利用できません。キーリングのロックを解除し、インストー"
     "ルしたZunkaでお試しください。"},
    {"IMAGE_STAGING_CORRUPT",
     "一時保存画像の整合性を確認できません。既存の記録を保持して処理を止めました。元の画像と保存状"
     "態を確認してください。"},
    {"IMAGE_STAGING_QUOTA",
     "画像の一時保存容量の上限に達しました。未確定の画像操作とPCの空き容量を確認してください。既存"
     "の記録は削除していません。"},
    {"IMAGE_STAGING_DURABILITY_FAILED",
     "画像原稿の端末への安全な保存を確認できません。空き容量と保存設定を確認してください。保存結果"
     "が不明な操作を別の識別子で再送していません。"},
    {"IMAGE_STAGING_EXPIRED",
     "画像の一時保存期限を過ぎました。元の保存結果を確認するまで、新しい送信へ置き換えません。"},
    {"IMAGE_VALIDATOR_BUSY",
     "画像の表示枠を使用中です。他の画像を閉じてから、この画像を選び直してください。"},
    {"IMAGE_VALIDATOR_UNAVAILABLE",
     "画像の検証処理を完了できませんでした。時間をおいて同じ操作の結果を確認し、解消しなければ確認"
     "コードを添えて管理者へ連絡してください。"},
    {"IMAGE_TIMEOUT",
     "画像の表示確認が制限時間内に終わりませんでした。元の処理が終わってから画像を選び直してくださ"
     "い。"},
    {"IMAGE_INTEGRITY_FAILED",
     "画像の形式または整合性を確認できませんでした。表示を止めました。管理者へ確認してください。"},
    {"IMAGE_STORAGE_NOT_CONFIGURED",
     "画像の保存設定を確認できません。管理者に画像保存の設定を依頼してください。"},
    {"IMAGE_KEY_UNAVAILABLE",
     "画像の保存時の鍵を確認できません。鍵を置き換えず管理者へ確認してください。"},
    {"IMAGE_CONTENT_UNAVAILABLE",
     "現在のノートと画像の利用状態を確認できません。ノートを確認して画像を選び直してください。"},
    {"IMAGE_STORAGE_UNAVAILABLE",
     "画像の取得結果を確認できません。接続と画像の保存状態を確認してください。"},
    {"SELECTION_CHANGED",
     "表示対象が変わったため画像の表示を止めました。現在の画像を選び直してください。"},
    {"ACCESS_REVOKED", "この画像の現在のアクセス権を確認できません。ノートを確認してください。"},
    {"INVALID_MEDIA",
     "静止画像のJPEGまたはPNGとして確認できませんでした。画像を表示していません。"},
    {"SIZE_LIMIT", "画像のサイズ上限を超えています。画像を表示していません。"},
}};

// Maps service codes to image codes; several may share one, as INVALID_MEDIA and
// ATTACHMENT_REJECTED do. A right-hand code needs an entry in kTexts, or the user gets the
// fallback sentence. A row takes effect only for a code that HTTPFailure keeps as safe.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kServiceCodes = {{
    {"ATTACHMENT_STORAGE_NOT_CONFIGURED", "IMAGE_STORAGE_NOT_CONFIGURED"},
    {"NOTE_IMAGE_KEY_UNAVAILABLE", "IMAGE_KEY_UNAVAILABLE"},
    {"NOTE_IMAGE_INTEGRITY_FAILED", "IMAGE_INTEGRITY_FAILED"},
    {"NOTE_IMAGE_STORAGE_UNAVAILABLE", "IMAGE_STORAGE_UNAVAILABLE"},
    {"ATTACHMENT_VALIDATOR_BUSY", "IMAGE_VALIDATOR_BUSY"},
    {"DOCUMENT_PARSER_UNAVAILABLE", "IMAGE_VALIDATOR_UNAVAILABLE"},
    {"INVALID_MEDIA", "INVALID_MEDIA"},
    {"ATTACHMENT_REJECTED", "INVALID_MEDIA"},
    {"OUTPUT_SIZE_LIMIT", "SIZE_LIMIT"},
}};

std::string_view textOf(std::string_view code) {
  for (const auto& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  // The fallback for an unknown code. Its entry must stay in kTexts, because without it this call
  // would recurse without end.
  return textOf("IMAGE_CONTENT_UNAVAILABLE");
}

// A known code wins over the status: 409 with NOTE_IMAGE_KEY_UNAVAILABLE gives
// IMAGE_KEY_UNAVAILABLE, while 409 without a listed code gives IMAGE_CONTENT_UNAVAILABLE. Statuses
// outside the switch, such as 0 or 500, count as a storage problem.
NativeNoteImageFailure fromRefusal(const HTTPFailure& refusal) {
  if (refusal.safeCode()) {
    for (const auto& [serviceCode, imageCode] : kServiceCodes) {
      if (*refusal.safeCode() == serviceCode)
        return NativeNoteImageFailure(std::string(imageCode), refusal);
    }
  }
  switch (refusal.status()) {
    case 401:
    case 403:
    case 404:
    case 409:
    case 410:
    case 422:
      return NativeNoteImageFailure("IMAGE_CONTENT_UNAVAILABLE", refusal);
    default:
      return NativeNoteImageFailure("IMAGE_STORAGE_UNAVAILABLE", refusal);
  }
}

}  // namespace

NativeNoteImageFailure::NativeNoteImageFailure(std::string code, std::optional<HTTPFailure> http)
    : code_(std::move(code)), http_(std::move(http)) {}

NativeNoteImageFailure NativeNoteImageFailure::classify(const std::exception_ptr& error) {
  // An error that is already classified keeps its code and refusal, so classifying twice changes
  // nothing.
  if (const auto* image = exceptionAs<NativeNoteImageFailure>(error)) return *image;
  if (const auto* refusal = exceptionAs<HTTPFailure>(error)) return fromRefusal(*refusal);
  // The same code that NativeNoteImageCancellation::check throws, so both kinds of cancellation
  // read alike to the user.
  if (exceptionIs<CancellationError>(error)) return NativeNoteImageFailure("SELECTION_CHANGED");
  // Other families (staging failures among them) carry their code as what():
  // the callers that know them classify them first.
  return NativeNoteImageFailure("IMAGE_STORAGE_UNAVAILABLE");
}

std::string NativeNoteImageFailure::message() const {
  std::string text;
  // The parser's own sentence is more specific than the one in kTexts and replaces it, but code_
  // is still appended below.
  if (http_ && http_->documentParserMessage()) {
    text = *http_->documentParserMessage();
  } else {
    text = std::string(textOf(code_));
  }
  text += "（確認コード: " + code_ + "）";
  // With a 503 for DOCUMENT_PARSER_UNAVAILABLE and no request id, the text ends in （確認コード:
  // IMAGE_VALIDATOR_UNAVAILABLE）（確認コード: DOCUMENT_PARSER_UNAVAILABLE / HTTP 503）, the image code
  // first and the service's code second.
  if (http_) text += http_->safePresentationSuffix();
  return text;
}

}  // namespace norvale
