/*
 * Saves an encoded diagnostic report as a new private file under the user's download folder.
 * `save` validates the names, walks from the root to the home directory by descriptors, then opens
 * or creates the two folders below it, each relative to the one before. The bytes go to a
 * temporary file that is flushed and then renamed, and a failure after its creation goes through
 * `removeIfSame`. Helpers report failure by throwing through `invalid` or `io`, so descriptors are
 * released by their owners during unwinding.
 */
#include "features/settings/rules/LocalDiagnosticExporter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <utility>

#include "base/crypto/UUID.h"
#include "base/files/FileDescriptor.h"
#include "features/settings/rules/LocalDiagnosticExportFailure.h"
#include "features/settings/rules/LocalDiagnosticReport.h"

namespace norvale {

namespace {

using Failure = LocalDiagnosticExportFailure;
using files::FileDescriptor;

[[noreturn]] void invalid() {
  throw Failure(Failure::Kind::invalid);
}
[[noreturn]] void io(std::string reason = {}) {
  throw Failure(Failure::Kind::io, std::move(reason));
}

// What the user is told about the step that failed.
constexpr char kDownloadsUnusable[] =
    "ダウンロード フォルダーを開くことも作成することもできませんでした。";
constexpr char kFolderUnusable[] =
    "ダウンロード内の「Quorel Diagnostics」フォルダーを使えません。自分だけが読み書きできる"
    "フォルダーである必要があります。";
constexpr char kWriteFailed[] =
    "ファイルを書き込めませんでした。ディスクの空き容量を確認してください。";

// O_NOFOLLOW guards only the last component of a path, which is why folders are opened one name at
// a time.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Asks the open descriptor, not the path, so the answer holds for the very directory used
// afterwards even if the name is moved.
bool ownedDirectory(int descriptor, struct stat* status) {
  return ::fstat(descriptor, status) == 0 && S_ISDIR(status->st_mode) &&
         status->st_uid == ::geteuid();
}

FileDescriptor openOwnedDirectory(int parent, const char* name, const char* reason) {
  FileDescriptor directory(::openat(parent, name, kDirectoryFlags));
  struct stat status {};
  if (!directory.valid() || !ownedDirectory(directory.get(), &status)) io(reason);
  return directory;
}

// Opens the real home path component by component, never through a link;
// `real` receives that path.
FileDescriptor openHome(const std::string& home, std::string* real) {
  if (home.empty() || home.front() != '/') invalid();
  // Refuses ".." before resolving, because `realpath` would silently fold it away: "/home/a/../b"
  // stops at its third part.
  for (std::size_t start = 1; start <= home.size();) {
    const std::size_t slash = home.find('/', start);
    const std::string part =
        home.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") invalid();
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // `realpath` allocates the result with malloc, so it must be released with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(home.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) io();
  const std::string path = resolved.get();
  *real = path;
  FileDescriptor current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) io();
  // For "/home/user" this opens "home" under the root, then "user" under "home"; each move gives
  // up the parent's descriptor. A component swapped for a link since `realpath` fails to open.
  for (std::size_t start = 1; start < path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    FileDescriptor next(::openat(current.get(), part.c_str(), kDirectoryFlags));
    if (!next.valid()) io();
    current = std::move(next);
  }
  struct stat status {};
  // Only the final directory must belong to the user; its parents, such as "/home", usually belong
  // to root.
  if (!ownedDirectory(current.get(), &status)) io();
  return current;
}

// Device and inode together name one file regardless of its path, so they still match after the
// rename.
struct Identity {
  dev_t device;
  ino_t inode;
};

// Unlinks `name` in `folder` only while it is still the file we created.
void removeIfSame(int folder, const std::string& name, const std::optional<Identity>& identity) {
  // Without a recorded identity the file cannot be told from a stranger's, so it is left in place.
  if (!identity) return;
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (status.st_dev == identity->device && status.st_ino == identity->inode)
    ::unlinkat(folder, name.c_str(), 0);
}

bool writeAll(int descriptor, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    // Interrupted before anything was written: try again from the same offset. A short write
    // instead advances `written` and the loop sends the rest.
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return false;
    written += static_cast<std::size_t>(result);
  }
  return true;
}

}  // namespace

LocalDiagnosticExporter::LocalDiagnosticExporter(std::string home, std::string downloads)
    : basename([] {
        return "Quorel-diagnostics-" + crypto::UUID::random().lowercaseString() + ".json";
      }),
      home_(std::move(home)),
      downloads_(std::move(downloads)) {}

std::string LocalDiagnosticExporter::downloadsFolderName(std::string_view userDirs) {
  // Accepts one name directly under $HOME: "$HOME/Loads/" gives Loads, while "$HOME/a/b" and an
  // absolute path do not match.
  static const std::regex entry(R"re(^[ \t]*XDG_DOWNLOAD_DIR="\$HOME/([^"/$\\]+)/?"[ \t]*$)re");
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < userDirs.size()) {
    std::size_t end = userDirs.find('\n', start);
    if (end == std::string_view::npos) end = userDirs.size();
    const std::string text(userDirs.substr(start, end - start));
    start = end + 1;
    if (text.find("XDG_DOWNLOAD_DIR=") == std::string::npos) continue;
    // The last assignment wins, as when the shell reads the file.
    std::smatch match;
    // A later assignment that does not match also clears an earlier good one, so "$HOME/A"
    // followed by "/mnt/b" ends as "Downloads".
    found = std::regex_match(text, match, entry) ? std::optional(match[1].str()) : std::nullopt;
  }
  if (!found || *found == "." || *found == "..") return "Downloads";
  return *found;
}

std::filesystem::path LocalDiagnosticExporter::save(const LocalDiagnosticReport& report) const {
  // `basename` can be replaced by callers, so its result is checked here; the pattern leaves no
  // room for a slash. An unset function yields an empty name and is refused.
  static const std::regex validName(R"(^Quorel-diagnostics-[a-f0-9-]{36}\.json$)");
  const std::string bytes = report.encoded();
  const std::string name = basename ? basename() : std::string();
  if (!std::regex_match(name, validName)) invalid();
  // Must be a single component, since `mkdirat` and `openat` would otherwise walk through a longer
  // path.
  if (downloads_.empty() || downloads_ == "." || downloads_ == ".." ||
      downloads_.find('/') != std::string::npos)
    invalid();

  std::string realHome;
  FileDescriptor home = openHome(home_, &realHome);
  // A desktop that never made its download folder gets it made, as the
  // desktop's own folder tool would; whatever already stands there is
  // opened as before, never followed.
  if (::mkdirat(home.get(), downloads_.c_str(), 0755) != 0 && errno != EEXIST)
    io(kDownloadsUnusable);
  FileDescriptor downloads = openOwnedDirectory(home.get(), downloads_.c_str(), kDownloadsUnusable);
  // An existing folder is no error here; its owner and mode are judged after opening.
  if (::mkdirat(downloads.get(), folderName, 0700) != 0 && errno != EEXIST) io(kFolderUnusable);
  FileDescriptor folder(::openat(downloads.get(), folderName, kDirectoryFlags));
  struct stat folderStatus {};
  if (!folder.valid() || !ownedDirectory(folder.get(), &folderStatus) ||
      (folderStatus.st_mode & 07777) != 0700)
    io(kFolderUnusable);

  // The final name appears only once the bytes are durable, and never over
  // an existing file.
  const std::string temporary = "." + name + ".tmp";
  // O_EXCL makes an already existing temporary name, even a link, a failure instead of a reuse.
  FileDescriptor file(::openat(folder.get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) io(kFolderUnusable);
  std::optional<Identity> identity;
  struct stat fileStatus {};
  // Recorded before any check or write, so that later failures can recognise the file for removal.
  if (::fstat(file.get(), &fileStatus) == 0)
    identity = Identity{fileStatus.st_dev, fileStatus.st_ino};
  // Does not return: `io` throws after the cleanup, so the steps below run only when the earlier
  // ones succeeded.
  const auto abandon = [&]() {
    file.close();
    removeIfSame(folder.get(), temporary, identity);
    io(kWriteFailed);
  };
  if (!identity || fileStatus.st_uid != ::geteuid() || fileStatus.st_nlink != 1 ||
      !S_ISREG(fileStatus.st_mode) || (fileStatus.st_mode & 07777) != 0600)
    abandon();
  // Flushed before the rename, so the final name cannot outlive a crash with its contents missing;
  // an error reported only by close counts too.
  if (!writeAll(file.get(), bytes) || ::fsync(file.get()) != 0 || file.close() != 0) abandon();
  // Fails if the final name is already taken, where a plain rename would replace that file.
  if (::renameat2(folder.get(), temporary.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) !=
      0)
    abandon();
  // The rename is an entry in the folder, so the folder needs its own flush. On failure the file
  // is already under its final name, hence `name` and not `temporary`.
  if (::fsync(folder.get()) != 0) {
    removeIfSame(folder.get(), name, identity);
    io();
  }
  return std::filesystem::path(realHome) / downloads_ / folderName / name;
}

}  // namespace norvale
