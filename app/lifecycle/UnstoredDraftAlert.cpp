/*
 * Builds the alert shown when a draft could not be stored and runs it through the presenter. Only
 * the second choice closes and gives up the unsaved changes; every other result goes back to
 * editing.
 */
#include "app/lifecycle/UnstoredDraftAlert.h"

#include <string>

namespace norvale {

AlertRequest UnstoredDraftAlert::request(const DraftStoreRefusal& refusal) {
  return {"下書きを保存できません",
          std::string(refusal.reason()) +
              "このまま閉じると、保存できなかった変更は失われます。最後にこのPCに保存した下書きは"
              "残ります。",
          "編集に戻る", "破棄して閉じる"};
}

UnstoredDraftAlert::Answer UnstoredDraftAlert::ask(AlertPresenter& alerts,
                                                   const DraftStoreRefusal& refusal) {
  return alerts.run(request(refusal)) == AlertChoice::second ? Answer::closeWithoutChanges
                                                             : Answer::keepEditing;
}

}  // namespace norvale
