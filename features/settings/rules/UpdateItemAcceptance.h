#pragma once

#include <string>
#include <string_view>

#include "features/settings/rules/UpdateItem.h"

namespace norvale {

// Whether a found update may be offered: its archive must lie next to the
// feed (https, same host and port, same folder, no user, query or fragment)
// under exactly "Zunka-<display version>-<version>.zip", and it must be an
// installable application update. Pure; any thread.
class UpdateItemAcceptance {
 public:
  static constexpr char refusalMessage[] =
      "Zunkaの更新ファイルを確認できませんでした。配布元に確認してください。";

  UpdateItemAcceptance() = delete;

  static std::string expectedArchiveName(const UpdateItem& item);
  static bool accepts(std::string_view feedURL, const UpdateItem& item);
};

}  // namespace norvale
