#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// The strict readers of the service's two replies in a folder deletion: the
// preview (the proof the deletion must carry) and the tombstone of the
// deleted folder. Either returns what meets every rule or throws
// FolderConfirmationFailure::responseInvalid.
//
// Pure functions; callable from any thread.
class FolderDeletionHTTP {
 public:
  FolderDeletionHTTP() = delete;

  using Date = std::chrono::sys_time<std::chrono::microseconds>;

  struct Preview {
    std::string id;
    std::string token;
    std::string hash;
    Date expiresAt;
    // Every folder the deletion removes, the previewed one included.
    std::set<std::string> folderIDs;
    bool operator==(const Preview&) const = default;
  };

  // The one warning a deletion preview carries, shown to the user as is.
  static constexpr std::string_view warning =
      "このフォルダーと子フォルダー、フォルダー内の資料を削除します。ノートの内容は残ります。このフ"
      "ォ"
      "ルダー経由の共有と未送信の連携処理は停止します。送信済みの連携処理は取り消せません。表示でき"
      "な"
      "い項目の内容や件数は表示しません。";
  // The tag that opens every deletion preview token; the service double
  // issues the same.
  static constexpr std::string_view tokenTag = "dl1";

  // The preview of the deletion of folder `source`.
  static Preview preview(const nlohmann::json& reply, std::string_view source);
  // The reply of the DELETE change of folder `id` whose version was
  // `expectedVersion` before it.
  static void tombstone(const nlohmann::json& reply, std::string_view id,
                        std::int64_t expectedVersion);

  // Whether `token` has the deletion token form with `tag` in front: at most
  // 2048 bytes, tag "." 16 of [0-9a-f] "." one or more of [A-Za-z0-9_-] "."
  // 43 of [A-Za-z0-9_-].
  static bool tokenForm(std::string_view token, std::string_view tag);
};

}  // namespace norvale
