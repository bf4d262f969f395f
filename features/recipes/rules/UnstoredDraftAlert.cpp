#include "features/recipes/rules/UnstoredDraftAlert.h"

#include <string>

namespace norvale {

AlertRequest UnstoredDraftAlert::request(const DraftStoreRefusal& refusal, After after) {
  if (after == After::unrecordedDiscard) {
    AlertRequest request{"下書きを破棄できません",
                         std::string(refusal.reason()) +
                             "破棄を記録できなかったため、閉じても最後にこのPCに保存した下書きは"
                             "このPCに残ります。",
                         "編集に戻る", "下書きを残して閉じる"};
    request.keepsWork = AlertChoice::second;
    return request;
  }
  AlertRequest request{
      "下書きを保存できません",
      std::string(refusal.reason()) +
          "このまま閉じると、保存できなかった変更は失われます。最後にこのPCに保存し"
          "た下書きは残ります。",
      "編集に戻る", "破棄して閉じる"};
  // Unanswered after a termination signal, the editor closes as this
  // answer closes it: what was stored stays, listed with the drafts, and
  // the quit goes on instead of waiting for its deadline.
  request.keepsWork = AlertChoice::second;
  return request;
}

UnstoredDraftAlert::Answer UnstoredDraftAlert::ask(AlertPresenter& alerts,
                                                   const DraftStoreRefusal& refusal, After after) {
  return alerts.run(request(refusal, after)) == AlertChoice::second ? Answer::closeWithoutChanges
                                                                    : Answer::keepEditing;
}

}  // namespace norvale
