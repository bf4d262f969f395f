/*
 * Turns the outcome of a check into the sentence shown to the user, adding the display version and
 * build number when an update was found.
 */
#include "features/settings/update/UpdateCheckReport.h"

#include "features/settings/rules/UpdateItemAcceptance.h"

namespace norvale {

std::string UpdateCheckReport::message() const {
  switch (outcome) {
    case Outcome::updateAvailable:
      return "新しいバージョン " + (item ? item->displayVersion : std::string()) + "（" +
             (item ? item->version : std::string()) +
             "）が公開されています。パッケージマネージャーで更新してください。";
    case Outcome::upToDate:
      return "お使いのバージョンは最新です。";
    case Outcome::refused:
      return UpdateItemAcceptance::refusalMessage;
    case Outcome::unavailable:
      return "アップデートを確認できませんでした。ネットワーク接続を確認してください。";
  }
  // Reached only by a value outside the enum, as each enumerator returns above.
  return {};
}

}  // namespace norvale
