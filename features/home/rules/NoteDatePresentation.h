#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// The date line under a note's title in lists.
class NoteDatePresentation {
 public:
  NoteDatePresentation() = delete;

  // The note's "occurred_at" date, else "作成日 " and its "created_at" date,
  // formatted "M月d日 HH:mm" (locale ja_JP) in the note's "timezone" (a
  // known zone id, else "Asia/Tokyo"); "日時未設定" when neither is a date.
  // Pure apart from the time zone rules; any thread.
  static std::string caption(const nlohmann::json& note);
  // The note's "timezone" when it is a string naming a known zone, else
  // "Asia/Tokyo".
  static std::string timeZone(const nlohmann::json& note);
};

}  // namespace norvale
