/*
 * Keeps the times of shown reminders as one JSON object in a file under the root folder. load()
 * and save() both reach that folder through directory(), which opens the path one component at a
 * time and follows no symbolic link. Neither reports an error: load() answers with an empty map
 * and save() just returns. save() fills a temporary file and renames it over the real one, so a
 * reader finds either the old content or the new, not a mixture.
 */
#include "features/calendar/rules/CalendarReminderStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/files/FileDescriptor.h"
#include "base/json/StrictJSON.h"

namespace norvale {

namespace {

constexpr std::size_t kMostEntries = 10000;
constexpr std::size_t kMostBytes = 2'000'000;

// The mask 077 covers the group and other permissions: 0600 and 0700 pass, 0640 does not.
bool privateToUs(const struct stat& status) {
  return status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

bool hexKey(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

CalendarReminderStore::CalendarReminderStore(std::optional<std::filesystem::path> root) {
  // A relative root is not taken over; with no root, directory() fails, so nothing is loaded or
  // saved.
  if (root && root->is_absolute()) root_ = std::move(root);
}

std::optional<std::filesystem::path> CalendarReminderStore::defaultRoot(
    const Environment& environment) {
  std::filesystem::path base;
  const std::optional<std::string> data = environment("XDG_DATA_HOME");
  // An empty or relative value is ignored in favour of HOME.
  if (data && !data->empty() && data->front() == '/') {
    base = *data;
  } else {
    const std::optional<std::string> home = environment("HOME");
    if (!home || home->empty() || home->front() != '/') return std::nullopt;
    base = std::filesystem::path(*home) / ".local/share";
  }
  std::error_code error;
  // Resolves symbolic links in the part that exists and accepts a missing rest. directory()
  // refuses links, so a home reached through one would otherwise fail there.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(base, error);
  if (error) return std::nullopt;
  return resolved / "jp.quorel.foundation" / "Quorel" / "State";
}

// Returns an open descriptor that the caller must close, or -1.
int CalendarReminderStore::directory(bool creates) const {
  if (!root_) return -1;
  files::FileDescriptor current(open("/", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!current.valid()) return -1;
  for (const std::filesystem::path& component : root_->relative_path()) {
    const std::string name = component.string();
    if (name.empty()) continue;
    if (name == "." || name == "..") return -1;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    files::FileDescriptor next(openat(current.get(), name.c_str(), flags));
    if (!next.valid()) {
      // Only a missing component is created, and only for save(); a link or a plain file in the
      // path ends the walk.
      if (errno != ENOENT || !creates) return -1;
      if (mkdirat(current.get(), name.c_str(), 0700) != 0) return -1;
      next = files::FileDescriptor(openat(current.get(), name.c_str(), flags));
      if (!next.valid()) return -1;
    }
    current = std::move(next);
  }
  // Only the last folder must be private to the user, since parents such as / normally belong to
  // root.
  struct stat status {};
  if (fstat(current.get(), &status) != 0 || !S_ISDIR(status.st_mode) || !privateToUs(status))
    return -1;
  return current.release();
}

CalendarReminderStore::Seen CalendarReminderStore::load() const {
  const files::FileDescriptor folder(directory(false));
  if (!folder.valid()) return {};
  // O_NONBLOCK keeps the open from waiting if the name is a FIFO, which the S_ISREG check then
  // turns away.
  const files::FileDescriptor file(
      openat(folder.get(), fileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return {};
  struct stat status {};
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || !privateToUs(status) ||
      status.st_size > static_cast<off_t>(kMostBytes))
    return {};
  std::string bytes;
  char chunk[8192];
  for (;;) {
    const ssize_t count = read(file.get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return {};
    if (count == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(count));
    // Checked again while reading, because the file may grow after fstat.
    if (bytes.size() > kMostBytes) return {};
  }
  Seen seen;
  try {
    const nlohmann::json value = StrictJSON::parse(bytes, kMostBytes);
    if (!value.is_object() || value.size() > kMostEntries) return {};
    for (const auto& [key, time] : value.items()) {
      // One bad key or time discards the whole map, not just that entry.
      if (!hexKey(key) || !time.is_number() || !std::isfinite(time.get<double>())) return {};
      seen.emplace(key, time.get<double>());
    }
  } catch (...) {
    // A file that is not such a JSON object is no data, like a missing one.
    return {};
  }
  return seen;
}

void CalendarReminderStore::save(const Seen& seen) const {
  if (seen.size() > kMostEntries) return;
  nlohmann::json value = nlohmann::json::object();
  for (const auto& [key, time] : seen) {
    // JSON has no NaN or infinity; the library would write null, which load() rejects along with
    // the entire file.
    if (!std::isfinite(time)) return;
    value[key] = time;
  }
  const std::string text = value.dump();
  if (text.size() > kMostBytes) return;

  const files::FileDescriptor folder(directory(true));
  if (!folder.valid()) return;
  struct stat status {};
  // An existing target is replaced only if it is a private regular file; a link is examined
  // itself, not its destination.
  if (fstatat(folder.get(), fileName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(status.st_mode) || !privateToUs(status)) return;
  } else if (errno != ENOENT) {
    return;
  }
  // Created in the same folder so that the rename stays within one file system.
  const std::string temporary = ".calendar-reminders-" + crypto::UUID::random().uppercaseString();
  files::FileDescriptor file(openat(folder.get(), temporary.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return;
  std::size_t written = 0;
  // write() may take fewer bytes than asked, so the loop continues from the count reached.
  while (written < text.size()) {
    const ssize_t count = write(file.get(), text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  // The data is synced before the rename, so the final name does not point to unwritten content
  // after a crash; syncing the folder then makes the rename itself durable.
  if (written == text.size() && fsync(file.get()) == 0) {
    renameat(folder.get(), temporary.c_str(), folder.get(), fileName);
    fsync(folder.get());
  }
  file.close();
  // Nothing is left to remove after a rename; after a failure this drops
  // the partial temporary.
  unlinkat(folder.get(), temporary.c_str(), 0);
}

}  // namespace norvale
