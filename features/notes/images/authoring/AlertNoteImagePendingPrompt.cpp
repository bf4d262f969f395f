/*
 * Shows the pending-image question from a job on the main executor and turns the pressed button
 * into the caller's choice. The awaiting task is woken by the alert's answer or by its own
 * cancellation; a flag shared by the job and the cancel action keeps a withdrawn question off the
 * screen.
 */
#include "features/notes/images/authoring/AlertNoteImagePendingPrompt.h"

#include <memory>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "platform/ui/AlertPresenter.h"

namespace norvale {

namespace {

// Without a way to give an earlier image up, images left unplaced would
// fill the staging area for a day: 破棄 is the fourth answer.
const AlertRequest kPendingImage{
    "保留中の画像があります",
    "前回の同じ画像操作の保存結果を確認できます。新しい画像を選んでも、前回の記録は削除しません。",
    "同じ操作を確認",
    "新しい画像を選ぶ",
    "キャンセル",
    "破棄"};

}  // namespace

AlertNoteImagePendingPrompt::AlertNoteImagePendingPrompt(Executor& main, AlertPresenter& alerts)
    : main_(main), alerts_(alerts) {}

Task<NoteImagePendingChoice> AlertNoteImagePendingPrompt::ask() {
  // Copied out so that the job captures the presenter and not this object.
  AlertPresenter* alerts = &alerts_;
  Executor* main = &main_;
  const AlertChoice choice = co_await CompletionAwaiter<AlertChoice>(
      [alerts, main](Completion<AlertChoice> completion, const TaskContext&) {
        auto withdrawn = std::make_shared<bool>(false);
        main->post([alerts, completion, withdrawn] {
          if (*withdrawn) return;
          completion.resolve(alerts->run(kPendingImage));
        });
        return std::function<void()>([completion, withdrawn] {
          *withdrawn = true;
          completion.reject(std::make_exception_ptr(CancellationError()));
        });
      });
  switch (choice) {
    case AlertChoice::first:
      co_return NoteImagePendingChoice::finishPending;
    case AlertChoice::second:
      co_return NoteImagePendingChoice::chooseNew;
    case AlertChoice::fourth:
      co_return NoteImagePendingChoice::discardPending;
    // The third button is キャンセル; it leaves the switch and ends in the same cancel as an unlisted
    // value.
    case AlertChoice::third:
      break;
  }
  co_return NoteImagePendingChoice::cancel;
}

}  // namespace norvale
