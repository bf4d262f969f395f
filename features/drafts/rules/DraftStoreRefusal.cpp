/*
 * Gives the one-sentence Japanese reason for a store refusal; the folder refusal's wording doubles
 * as the fallback for an unlisted cause.
 */
#include "features/drafts/rules/DraftStoreRefusal.h"

namespace norvale {

std::string_view DraftStoreRefusal::reason() const {
  switch (cause_) {
    case Cause::diskFull:
      return "ディスクの空き容量が足りません。";
    case Cause::keyringUnavailable:
      return "キーリングがロックされているか、使えません。";
    case Cause::draftLimit:
      return "下書きの数または容量が上限に達しています。";
    case Cause::folderRefused:
      return "下書きの保存先に書き込めません。";
  }
  return "下書きの保存先に書き込めません。";
}

}  // namespace norvale
