/*
 * Keeps launch at login as a copy of the installed desktop entry in the autostart folder, with no
 * record besides the files: status() derives the state from them on each call, and change() writes
 * or removes the copy. Both search the data folders in order for the installed entry and require
 * its Exec program to resolve to the running one. placesFrom() builds the folders from values the
 * caller passes in.
 */
#include "features/settings/rules/XdgAutostartLoginItem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/files/AtomicFile.h"
#include "base/files/BoundedRead.h"

namespace norvale {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaximumEntryBytes = 64 * 1024;

// Each failure becomes an empty result, so callers cannot tell a missing entry from an unreadable
// one.
std::optional<std::string> readEntry(const fs::path& path) {
  struct stat status {};
  // Only a plain file of this user counts; a link is not our entry.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  try {
    return files::readFileBoundedAsString(path, kMaximumEntryBytes);
  } catch (...) {
    // Unreadable or too large: no entry of ours.
    return std::nullopt;
  }
}

// Line feeds are not in the set because entryValue() has already split on them; "\r" removes the
// rest of a CRLF ending.
std::string trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(Places places) : places_(std::move(places)) {}

XdgAutostartLoginItem::Places XdgAutostartLoginItem::placesFrom(
    const std::optional<std::string>& home, const std::optional<std::string>& configHome,
    const std::optional<std::string>& dataHome, const std::optional<std::string>& dataDirs,
    fs::path runningProgram, bool packaged) {
  Places places;
  const fs::path homePath = home.value_or("");
  // A relative or empty value is treated like an unset one and gives way to the default folder.
  const auto absolute = [](const std::optional<std::string>& value) {
    return value && !value->empty() && value->front() == '/';
  };
  places.autostartFolder =
      (absolute(configHome) ? fs::path(*configHome) : homePath / ".config") / "autostart";
  // The user's folder must come first, since installedEntry() returns the first match.
  places.dataFolders.push_back(absolute(dataHome) ? fs::path(*dataHome)
                                                  : homePath / ".local" / "share");
  const std::string dirs =
      dataDirs && !dataDirs->empty() ? *dataDirs : std::string("/usr/local/share:/usr/share");
  // "/opt/share::/usr/share" yields "/opt/share", an empty piece that is dropped, and
  // "/usr/share".
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = dirs.substr(start, colon - start);
    if (!dir.empty() && dir.front() == '/') places.dataFolders.push_back(dir);
    start = colon + 1;
  }
  places.runningProgram = std::move(runningProgram);
  places.packaged = packaged;
  return places;
}

std::optional<std::string> XdgAutostartLoginItem::entryValue(std::string_view text,
                                                             std::string_view key) {
  bool inGroup = false;
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other header closes the group, so an Exec under "[Desktop Action new]" is passed over.
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inGroup || equals == std::string::npos) continue;
    // The first match wins. "Exec=" gives an empty string, which differs from an absent key.
    if (trim(std::string_view(line).substr(0, equals)) == key && !found)
      found = trim(std::string_view(line).substr(equals + 1));
  }
  return found;
}

std::optional<fs::path> XdgAutostartLoginItem::installedEntry() const {
  for (const fs::path& folder : places_.dataFolders) {
    const fs::path candidate = folder / "applications" / entryName;
    if (readEntry(candidate)) return candidate;
  }
  return std::nullopt;
}

// For "Exec=/opt/app/run %U" the text up to the first space, "/opt/app/run", is resolved through
// links and compared. A program that does not exist fails to resolve and counts as no match.
bool XdgAutostartLoginItem::namesRunningProgram(const std::string& text) const {
  const std::optional<std::string> exec = entryValue(text, "Exec");
  if (!exec || exec->empty()) return false;
  const std::string program = exec->substr(0, exec->find(' '));
  std::error_code error;
  const fs::path resolved = fs::canonical(program, error);
  return !error && resolved == places_.runningProgram;
}

LoginItemState XdgAutostartLoginItem::status() const {
  if (!places_.packaged) return LoginItemState::unavailable;
  const std::optional<fs::path> installed = installedEntry();
  if (!installed) return LoginItemState::notFound;
  const std::optional<std::string> installedText = readEntry(*installed);
  if (!installedText || !namesRunningProgram(*installedText)) return LoginItemState::unavailable;
  const std::optional<std::string> entry = readEntry(places_.autostartFolder / entryName);
  // An absent key compares unequal to either text, so an entry without these two keys counts as
  // enabled.
  if (!entry || !namesRunningProgram(*entry) || entryValue(*entry, "Hidden") == "true" ||
      entryValue(*entry, "X-GNOME-Autostart-enabled") == "false")
    return LoginItemState::notRegistered;
  return LoginItemState::enabled;
}

void XdgAutostartLoginItem::change(bool enabled) const {
  const fs::path target = places_.autostartFolder / entryName;
  if (!enabled) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) return;
    if (!S_ISREG(status.st_mode)) throw std::runtime_error("the autostart entry is not a file");
    // The file may vanish between lstat and unlink; the wanted state is reached all the same.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
      throw std::system_error(errno, std::generic_category(), "removing the autostart entry");
    return;
  }
  // These are the conditions status() sets too; without them a copy could be written that it would
  // not report as enabled.
  const std::optional<fs::path> installed = installedEntry();
  const std::optional<std::string> text = installed ? readEntry(*installed) : std::nullopt;
  if (!text || !places_.packaged || !namesRunningProgram(*text))
    throw std::runtime_error("no installed entry of the running program");
  // Replaces the whole file, so a "Hidden=true" in the user's earlier copy does not survive
  // registering.
  files::writeFileAtomically(target, *text, files::WriteOptions{.createParents = true});
}

}  // namespace norvale
