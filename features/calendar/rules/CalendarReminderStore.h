#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The meeting reminders' seen keys in "calendar-reminders.json" of one
// private folder, so a reminder shown once is not shown again after a
// restart. Trusts nothing on disk: no symbolic link anywhere on the path, only
// folders and a file of this user without group or other permission bits, at
// most 10,000 entries and 2,000,000 bytes, every entry checked. Whatever does
// not pass reads as no data and is never replaced. Never reports an error.
// Main thread; keeps no state but its root.
class CalendarReminderStore {
 public:
  // Reminder key -> seconds since 1970 when it was shown.
  using Seen = std::map<std::string, double, std::less<>>;
  using Environment = std::function<std::optional<std::string>(std::string_view)>;

  static constexpr const char* fileName = "calendar-reminders.json";

  // None: every operation does nothing. A relative root counts as none.
  explicit CalendarReminderStore(std::optional<std::filesystem::path> root);

  // "Quorel/State" in the application's data folder
  // ($XDG_DATA_HOME/jp.quorel.foundation, else ~/.local/share/...), with the
  // existing part of the base resolved once so a home reached through a link
  // still works (below the base, links are refused).
  static std::optional<std::filesystem::path> defaultRoot(const Environment& environment);

  Seen load() const;
  void save(const Seen& seen) const;

 private:
  // An open descriptor of the root, or -1.
  int directory(bool creates) const;

  std::optional<std::filesystem::path> root_;
};

}  // namespace norvale
