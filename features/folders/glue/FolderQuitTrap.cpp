/*
 * Turns what currently holds a quit on the folders screen into the question the quit shows. The
 * trap asks its environment for the current hold, picks the wording for it, and attaches at most
 * one way out. Taking that way out calls the environment's release with the same hold and reports
 * whether it let go.
 */
#include "features/folders/glue/FolderQuitTrap.h"

#include <string>
#include <utility>

namespace norvale {

namespace {

constexpr char kGiveUpAndQuit[] = "破棄して終了";
constexpr char kCloseAndQuit[] = "閉じて終了";
// The folders pane's and the documents' own departure notices.
constexpr char kFolderSavePending[] =
    "フォルダの保存結果を確認してから移動してください。同じ操作の確認を続けられます。";
constexpr char kDocumentWritePending[] =
    "資料の保存結果が未確定です。「保存結果を確認する」で同じ操作を確認してから移動してください。（"
    "確"
    "認コード: FILES_WRITE_OUTCOME_UNKNOWN）";

// A null `way` gives a question that only informs: `waysOut` stays empty and `take` is dropped.
// Otherwise `way` becomes the label of the single way out.
QuitQuestion question(const char* message, std::string reason, const char* way,
                      std::function<void(std::function<void(QuitWayOutResult)>)> take) {
  QuitQuestion asked{message, std::move(reason), {}, std::nullopt};
  if (way != nullptr) asked.waysOut.push_back({way, std::move(take)});
  return asked;
}

}  // namespace

FolderQuitTrap::FolderQuitTrap(Environment environment) : environment_(std::move(environment)) {}

std::optional<QuitQuestion> FolderQuitTrap::quitQuestion() {
  // An environment without a `hold` function counts as nothing holding the quit.
  const std::optional<Hold> hold = environment_.hold ? environment_.hold() : std::nullopt;
  if (!hold) return std::nullopt;
  const std::function<bool(Hold)> release = environment_.release;
  const Hold held = *hold;
  // The callback captures copies of the release function and the hold, not `this`, so it acts on
  // the hold the question described even if another has arisen since. A missing or refusing
  // release answers `refused`, and `done` is called in either case.
  const auto take = [release, held](std::function<void(QuitWayOutResult)> done) {
    done(release && release(held) ? QuitWayOutResult::cleared : QuitWayOutResult::refused);
  };
  switch (held) {
    case Hold::changeUnconfirmed:
      return question("フォルダーの変更を確認できません",
                      "再確認しても保存結果を確認できませんでした。この変更を取りやめて終了すると、"
                      "同じ操作の確認はできなくなります。サービス上では反映されている場合がありま"
                      "す。",
                      kGiveUpAndQuit, take);
    case Hold::changePending:
      return question("フォルダーの保存結果を確認しています", kFolderSavePending, nullptr, {});
    case Hold::dialogOpen:
      return question("フォルダーの編集画面が開いています",
                      "編集画面を閉じて終了すると、保存していない入力は失われます。", kCloseAndQuit,
                      take);
    case Hold::writeUnconfirmed:
      return question("資料の保存結果を確認できません",
                      "再確認しても保存結果を確認できませんでした。この保存を取りやめて終了すると、"
                      "同じ操作の確認はできなくなります。サービス上では反映されている場合がありま"
                      "す。",
                      kGiveUpAndQuit, take);
    case Hold::writePending:
      return question("資料の保存結果を確認しています", kDocumentWritePending, nullptr, {});
    case Hold::unsavedText:
      return question("保存していないテキストがあります",
                      "このまま終了すると、資料のテキストの変更が失われます。", kGiveUpAndQuit,
                      take);
    case Hold::documentsDialog:
      return question("資料の画面が開いています", "資料の画面を閉じて終了します。", kCloseAndQuit,
                      take);
    case Hold::documentsLoading:
      return question("資料を読み込んでいます", "読み込みをやめて終了します。", "やめて終了", take);
  }
  // The switch has no default and returns for each enumerator, so this is reached only by a value
  // outside `Hold`, which then holds nothing.
  return std::nullopt;
}

}  // namespace norvale
