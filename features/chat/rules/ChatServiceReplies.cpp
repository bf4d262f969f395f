/*
 * Turns failures held in exception pointers into answers the chat can act on, and checks
 * attachment replies before their values are used. The failure readers first look for an
 * HTTPFailure through exceptionAs and give false, nothing or an empty text when there is none.
 * attachmentResult throws that same type with status 0 for a malformed reply, so such a reply can
 * go through the readers too, without counting as denied.
 */
#include "features/chat/rules/ChatServiceReplies.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/chat/rules/ChatWireChecks.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

bool ChatServiceReplies::isDenied(const std::exception_ptr& error) {
  const HTTPFailure* failure = exceptionAs<HTTPFailure>(error);
  if (failure == nullptr) return false;
  const auto status = failure->status();
  return status == 401 || status == 403 || status == 404 || status == 410;
}

bool ChatServiceReplies::isHistoryReadConflict(const std::exception_ptr& error) {
  const HTTPFailure* failure = exceptionAs<HTTPFailure>(error);
  // Status and code must both match: a 409 with another code gives false, and so does one without
  // a code, as an empty optional never equals a filled one.
  return failure != nullptr && failure->status() == 409 &&
         failure->safeCode() == std::optional<std::string>("CONCURRENT_CHANGE");
}

std::optional<std::string> ChatServiceReplies::safeCode(const std::exception_ptr& error) {
  const HTTPFailure* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr ? failure->safeCode() : std::nullopt;
}

std::string ChatServiceReplies::suffix(const std::exception_ptr& error) {
  const HTTPFailure* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr ? failure->safePresentationSuffix() : std::string();
}

ChatServiceReplies::AttachmentRecord ChatServiceReplies::attachmentResult(
    const nlohmann::json& reply, const std::optional<std::string>& expected,
    const std::vector<std::string>& states) {
  // The checks go from the key set to the single values, so the return at the end can dereference
  // id, state and version without testing them again.
  if (!keys(reply, {"id", "state", "version"})) throw HTTPFailure(0);
  const nlohmann::json* id = member(reply, "id");
  if (!chatUUID(id) || (expected && id->get<std::string>() != *expected)) throw HTTPFailure(0);
  const std::string* state = stringAt(reply, "state");
  if (state == nullptr || std::find(states.begin(), states.end(), *state) == states.end())
    throw HTTPFailure(0);
  const auto version = integer(member(reply, "version"), 1, kMaxSafeInteger);
  if (!version) throw HTTPFailure(0);
  return {id->get<std::string>(), *state, *version};
}

// The code picks the sentence and the scope kind picks its wording. A code without a branch gives
// no value, which lets the caller tell it from a refusal that has a sentence. The suffix is added
// once, at the end, for all branches.
std::optional<std::string> ChatServiceReplies::inputFailure(const std::exception_ptr& error,
                                                            ChatScope::Kind scope) {
  const HTTPFailure* failure = exceptionAs<HTTPFailure>(error);
  if (failure == nullptr || !failure->safeCode()) return std::nullopt;
  const std::string& code = *failure->safeCode();
  const bool folder = scope == ChatScope::Kind::folder;
  std::string sentence;
  // The wording follows the scope because the limits it names differ: 1000 notes for a selection
  // or the user's own notes, 100 for the whole workspace. The last branch also takes a meeting
  // scope.
  if (code == "CHAT_SCOPE_TOO_LARGE") {
    if (folder)
      sentence =
          "フォルダーの参照範囲が一度に扱える上限を超えています。一部を省略して送信しません。";
    else if (scope == ChatScope::Kind::selected)
      sentence = "選択できるノートは1000件までです。ノートを減らして新しい会話を始めてください。";
    else if (scope == ChatScope::Kind::mine)
      sentence = "自分のノートが1,000件を超えています。個別のノートから質問してください。";
    else
      sentence =
          "全体チャットのノートが100件を超えています。ノートを選択して質問してください。一部を省略"
          "して送信しません。";
  } else if (code == "CHAT_INPUT_TOO_LARGE" || code == "CHAT_HISTORY_TOO_LARGE") {
    sentence =
        folder
            ? "参照する内容が一度に扱える量を超えています。Filesで「AIで参照」する資料を選択し、質"
              "問する範囲を絞ってください。資料を削除したり一部を黙って省略して送信したりしません。"
            : "参照する内容が一度に扱える量を超えています。新しい会話、または個別のノートから質問し"
              "てください。";
  } else if (code == "CHAT_INPUT_EMPTY") {
    sentence = folder ? "参照できるノート本文や読み取り済みの資料がありません。ノートかFilesに資料"
                        "を追加し、読み取り完了後に質問してください。"
                      : "参照できるノート本文がありません。ノートに内容を追加して新しい会話を始める"
                        "か、ファイルを添付してください。";
  } else if (code == "CHAT_SOURCE_STATE_CHANGED") {
    sentence = folder ? "参照情報の状態が変わったため、この回答の生成を止めました。現在の内容で新し"
                        "く質問できます。"
                      : "参照情報の状態が変わりました。新しい会話を始めてください。";
  } else if (code == "CHAT_SCOPE_CHANGED" || code == "SCOPE_CHANGED") {
    sentence = folder ? "フォルダーの内容が変わったため、この回答の生成を止めました。現在の内容で新"
                        "しく質問できます。"
                      : "この会話の対象が変わっています。新しい会話を始めてください。";
  } else if (code == "CHAT_SCOPE_MISMATCH") {
    // Folders get this sentence too, unlike in the branch above, where they are told they can ask
    // again with the current contents.
    sentence = "この会話の対象が変わっています。新しい会話を始めてください。";
  } else if (code == "MODEL_UNAVAILABLE") {
    sentence = "選択したモデルを利用できません。モデルを選び直してください。";
  } else {
    return std::nullopt;
  }
  return sentence + failure->safePresentationSuffix();
}

}  // namespace norvale
