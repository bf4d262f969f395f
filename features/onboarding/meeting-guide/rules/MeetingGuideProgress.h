#pragma once

#include <string>
#include <string_view>

namespace norvale {

class UserDefaults;

// The guide's completion mark: the boolean preference
// "Zunka.MeetingGuide.Completed|" + the client's device scope key. Only ever
// set to true. Main thread.
struct MeetingGuideProgress {
  static std::string key(std::string_view deviceScopeKey);
  static bool completed(const UserDefaults& defaults, std::string_view deviceScopeKey);
  static bool markCompleted(UserDefaults& defaults, std::string_view deviceScopeKey);
};

}  // namespace norvale
