/*
 * Stores drafts encrypted with AES-GCM as files under root, account and workspace folders, with
 * one key per account taken from SealedDraftKeys. save, load, fileNames, remove and purge each
 * hold one process-wide lock, then reach their folders through openFolders, descriptor by
 * descriptor. save writes a temporary file and renames it over the draft, so a reader finds either
 * the old contents or the new. Anything unexpected in the account folder, such as a link or
 * another user's file, makes the operations that list it fail.
 */
#include "features/drafts/store/SealedDraftDisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "base/crypto/AESGCM.h"
#include "base/crypto/SymmetricKey.h"
#include "base/crypto/UUID.h"
#include "base/files/FileDescriptor.h"
#include "features/drafts/store/SealedDraftFailure.h"
#include "features/drafts/store/SealedDraftKeys.h"

namespace norvale {

namespace {

using files::FileDescriptor;

// O_NOFOLLOW covers only the last component of a path, which is why folders are opened one name at
// a time, relative to a parent that is already open.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Shared by every store of the process: no operation sees another's
// half-made folder or unrenamed temporary file.
std::mutex& draftDiskLock() {
  // The mutex is not recursive and is held for a whole operation, so a fault hook or a key store
  // called meanwhile must not call a locking method of any SealedDraftDisk on the same thread.
  static std::mutex lock;
  return lock;
}

[[noreturn]] void failStorage() {
  throw SealedDraftFailure(SealedDraftFailure::Kind::storage);
}

// For a file operation that just failed: a file system out of room says so.
[[noreturn]] void failWrite() {
  // Must run directly after the failing call, since a later system call may overwrite errno.
  const int error = errno;
  throw SealedDraftFailure(SealedDraftFailure::Kind::storage, error == ENOSPC || error == EDQUOT);
}

[[noreturn]] void failQuota() {
  throw SealedDraftFailure(SealedDraftFailure::Kind::quota);
}

bool ownedDirectory(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid();
}

void syncDirectory(int descriptor) {
  if (::fsync(descriptor) != 0) failWrite();
}

enum class Missing { create, report };
// checkOnly leaves the mode and owner of an existing folder alone, as parents of the root may
// belong to the system; makePrivate demands ownership and sets the mode.
enum class Privacy { checkOnly, makePrivate };

// The folder `name` inside `parent`, never through a link. A missing one is
// created (mode 0700, the parent synced) or reported as an invalid
// descriptor. Created folders and the store's own folders are forced to
// 0700 whatever the umask left, and must belong to the user.
FileDescriptor openFolder(int parent, const std::string& name, Missing missing, Privacy privacy) {
  FileDescriptor folder(::openat(parent, name.c_str(), kDirectoryFlags));
  bool created = false;
  if (!folder.valid()) {
    if (errno != ENOENT) failStorage();
    if (missing == Missing::report) return FileDescriptor();
    if (!ownedDirectory(parent)) failStorage();
    // EEXIST is accepted because another process may have made the folder since the first open;
    // the second open and the ownership check below still apply to it.
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) failWrite();
    // Without this sync a crash could lose the new folder's entry in its parent, and the drafts
    // inside with it.
    syncDirectory(parent);
    folder = FileDescriptor(::openat(parent, name.c_str(), kDirectoryFlags));
    if (!folder.valid()) failStorage();
    created = true;
  }
  if (created || privacy == Privacy::makePrivate) {
    if (!ownedDirectory(folder.get())) failStorage();
    if (::fchmod(folder.get(), 0700) != 0) failStorage();
  }
  return folder;
}

// The root, reached from "/" one component at a time.
FileDescriptor openRoot(const std::filesystem::path& root, Missing missing) {
  FileDescriptor current(::open("/", kDirectoryFlags));
  if (!current.valid()) failStorage();
  std::vector<std::string> components;
  for (const std::filesystem::path& piece : root.relative_path()) components.push_back(piece);
  for (std::size_t i = 0; i < components.size(); ++i) {
    // For /home/u/drafts the components are home, u and drafts, and only drafts is forced private.
    const bool last = i + 1 == components.size();
    FileDescriptor next = openFolder(current.get(), components[i], missing,
                                     last ? Privacy::makePrivate : Privacy::checkOnly);
    if (!next.valid()) return FileDescriptor();
    current = std::move(next);
  }
  if (components.empty() && missing == Missing::create) failStorage();
  return current;
}

struct Folders {
  FileDescriptor account;
  FileDescriptor workspace;  // invalid when asked for none or missing
};

// Root and account folder, and the workspace folder when named; with
// Missing::report, invalid descriptors stand for what does not exist.
Folders openFolders(const std::filesystem::path& root, const std::string& account,
                    const std::string* workspace, Missing missing) {
  FileDescriptor rootFolder = openRoot(root, missing);
  if (!rootFolder.valid()) return {};
  Folders folders;
  folders.account = openFolder(rootFolder.get(), account, missing, Privacy::makePrivate);
  if (folders.account.valid() && workspace != nullptr) {
    folders.workspace =
        openFolder(folders.account.get(), *workspace, missing, Privacy::makePrivate);
  }
  return folders;
}

// Each entry shares ownership of its folder's descriptor, so the folder stays open, and purge can
// unlink by name in it, for as long as the list lives.
struct InventoryFile {
  std::shared_ptr<FileDescriptor> parent;
  std::string parentPath;  // relative to the account folder: "" or "workspace[/...]"
  std::string name;
  std::uint64_t size = 0;
};

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Every file below `folder`: each entry must be the user's, a folder is
// descended into, a single-link regular file is listed; a link, a special
// file or a file with several links refuses the whole folder.
void inventory(const std::shared_ptr<FileDescriptor>& folder, const std::string& folderPath,
               std::vector<InventoryFile>& files) {
  // closedir closes the descriptor it was given, so the walk reads through a duplicate and keeps
  // the folder's own for fstatat and openat. A duplicate shares its read position with the
  // original, hence the rewind before reading.
  const int duplicate = ::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) failStorage();
  std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(duplicate));
  if (!directory) {
    ::close(duplicate);
    failStorage();
  }
  ::rewinddir(directory.get());
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (::fstatat(folder->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) failStorage();
    if (status.st_uid != ::geteuid()) failStorage();
    if (S_ISDIR(status.st_mode)) {
      auto child =
          std::make_shared<FileDescriptor>(::openat(folder->get(), name.c_str(), kDirectoryFlags));
      if (!child->valid()) failStorage();
      // Below the account folder, where folderPath is empty, a folder w gives the path "w"; a
      // folder x inside it gives "w/x".
      inventory(child, folderPath.empty() ? name : folderPath + "/" + name, files);
    } else if (S_ISREG(status.st_mode) && status.st_nlink == 1) {
      files.push_back({folder, folderPath, name, static_cast<std::uint64_t>(status.st_size)});
    } else {
      failStorage();
    }
  }
}

std::vector<InventoryFile> inventoryOf(const FileDescriptor& accountFolder) {
  auto shared = std::make_shared<FileDescriptor>(::fcntl(accountFolder.get(), F_DUPFD_CLOEXEC, 0));
  if (!shared->valid()) failStorage();
  std::vector<InventoryFile> files;
  inventory(shared, std::string(), files);
  return files;
}

// save passes whether the account folder holds no files, while load passes nullopt and can
// therefore never cause a key to be made.
crypto::SymmetricKey accountKey(SealedDraftKeys& keys, const std::string& account,
                                std::optional<bool> accountFolderEmpty) {
  std::optional<std::vector<std::uint8_t>> stored = keys.read(account);
  if (stored) {
    if (stored->size() != crypto::SymmetricKey::size) {
      throw SealedDraftFailure(SealedDraftFailure::Kind::keyUnavailable);
    }
    return crypto::SymmetricKey::fromBytes(*stored);
  }
  // A key may be made only where nothing sealed under a lost one remains.
  if (!accountFolderEmpty || !*accountFolderEmpty) {
    throw SealedDraftFailure(SealedDraftFailure::Kind::keyUnavailable);
  }
  crypto::SymmetricKey key = crypto::SymmetricKey::generate();
  // Stored before it is returned: if create throws, nothing has been sealed under a key that
  // exists only in memory.
  keys.create(key.bytes(), account);
  return key;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A write may take only part of the bytes: if 100 of 300 are taken, the loop goes on with the
// remaining 200. An interrupted call is repeated unchanged.
void writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) failWrite();
    // A write that takes nothing without an error: the device is full.
    if (written == 0) throw SealedDraftFailure(SealedDraftFailure::Kind::storage, true);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

bool sameFileName(const InventoryFile& file, const SealedDraftLocation& location) {
  return file.parentPath == location.workspaceFolder && file.name == location.fileName;
}

}  // namespace

SealedDraftDisk::SealedDraftDisk(std::filesystem::path root, SealedDraftKeys& keys, Fault fault)
    : root_(std::move(root)), keys_(keys), fault_(std::move(fault)) {
  const std::string text = root_.string();
  // Accepts only a root spelled in its one normal form, so "/a/../b" and "/a/b/" are refused. An
  // empty path fails the first test, so back() is not reached on an empty string.
  if (!root_.is_absolute() || text == "/" || text.back() == '/' ||
      root_.lexically_normal().string() != text) {
    failStorage();
  }
  std::error_code error;
  // Resolves links in the part of the path that exists; a root that runs through a link comes out
  // different and is refused. A root not yet created is fine, as save makes it.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(root_, error);
  if (error || resolved != root_) failStorage();
}

std::filesystem::path SealedDraftDisk::filePath(const SealedDraftLocation& location) const {
  return root_ / location.account / location.workspaceFolder / location.fileName;
}

void SealedDraftDisk::save(const SealedDraftLocation& location, std::string_view plaintext,
                           std::string_view associatedData) {
  std::lock_guard<std::mutex> hold(draftDiskLock());
  if (plaintext.size() > maximumPlaintext) failQuota();
  Folders folders =
      openFolders(root_, location.account, &location.workspaceFolder, Missing::create);
  // Counts the whole account, not just this workspace, including any temporary file left behind by
  // a crash.
  const std::vector<InventoryFile> files = inventoryOf(folders.account);
  bool replacing = false;
  std::uint64_t othersBytes = 0;
  for (const InventoryFile& file : files) {
    if (sameFileName(file, location)) {
      replacing = true;
    } else {
      othersBytes += file.size;
    }
  }
  // With exactly maximumFiles stored, overwriting a draft passes, while a new name adds one and is
  // refused. This comes before accountKey, so a save refused here creates no key.
  if (files.size() + (replacing ? 0 : 1) > maximumFiles) failQuota();
  const crypto::SymmetricKey key = accountKey(keys_, location.account, files.empty());
  const std::vector<std::uint8_t> sealed =
      crypto::aesGcmSeal(key, bytesOf(plaintext), bytesOf(associatedData));
  // The size of the draft being replaced is left out, since the rename drops it: with 300 bytes in
  // other files and 50 sealed, 350 is compared. During the write the old file and the temporary
  // one both take up space.
  if (sealed.size() + othersBytes > maximumTotalBytes) failQuota();

  const int workspace = folders.workspace.get();
  // Lies in the draft's own folder, because a rename is atomic only within one file system. O_EXCL
  // refuses a name that is already taken.
  const std::string temporary = ".pending-" + crypto::UUID::random().lowercaseString();
  FileDescriptor file(::openat(workspace, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) failWrite();
  try {
    if (::fchmod(file.get(), 0600) != 0) failStorage();
    writeAll(file.get(), sealed);
    // Must precede the rename, or a crash could leave the draft's name on contents that never
    // reached the disk.
    if (::fsync(file.get()) != 0) failWrite();
    if (fault_) fault_(SealedDraftWriteStage::beforeRename);
    if (::renameat(workspace, temporary.c_str(), workspace, location.fileName.c_str()) != 0) {
      failWrite();
    }
  } catch (...) {
    // The result of the unlink is ignored so that the caller gets the first failure, not one from
    // the clean-up.
    file.close();
    ::unlinkat(workspace, temporary.c_str(), 0);
    throw;
  }
  // From here on the new draft is in place whatever follows.
  if (fault_) fault_(SealedDraftWriteStage::afterRename);
  // Makes the rename itself durable. A failure here is thrown although the new draft has already
  // replaced the old one, so an exception from save does not prove that the old draft is still
  // there.
  syncDirectory(workspace);
}

std::vector<std::uint8_t> SealedDraftDisk::load(const SealedDraftLocation& location,
                                                std::string_view associatedData) {
  std::lock_guard<std::mutex> hold(draftDiskLock());
  Folders folders =
      openFolders(root_, location.account, &location.workspaceFolder, Missing::report);
  if (!folders.workspace.valid()) failStorage();
  FileDescriptor file(::openat(folders.workspace.get(), location.fileName.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) failStorage();
  struct stat status {};
  // Checks the opened file itself, not its name, and bounds the size before that many bytes are
  // allocated.
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      status.st_uid != ::geteuid() || status.st_size < 1 ||
      static_cast<std::uint64_t>(status.st_size) > maximumFileBytes) {
    failStorage();
  }
  std::vector<std::uint8_t> sealed(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < sealed.size()) {
    const ssize_t got = ::read(file.get(), sealed.data() + done, sealed.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 means the file ended before the size just measured; that is a failure, not a
    // shorter draft.
    if (got < 1) failStorage();
    done += static_cast<std::size_t>(got);
  }
  const crypto::SymmetricKey key = accountKey(keys_, location.account, std::nullopt);
  // The associated data must equal what save was given, or authentication fails even with the
  // right key.
  return crypto::aesGcmOpen(key, sealed, bytesOf(associatedData));
}

std::vector<std::string> SealedDraftDisk::fileNames(const std::string& account,
                                                    const std::string& workspaceFolder) {
  std::lock_guard<std::mutex> hold(draftDiskLock());
  Folders folders = openFolders(root_, account, nullptr, Missing::report);
  if (!folders.account.valid()) return {};
  std::vector<std::string> names;
  // Names come in directory order, unsorted, and only from exactly this folder, not from folders
  // nested in it. A bad entry in another workspace of the account still fails the call.
  for (const InventoryFile& file : inventoryOf(folders.account)) {
    if (file.parentPath == workspaceFolder) names.push_back(file.name);
  }
  return names;
}

void SealedDraftDisk::remove(const SealedDraftLocation& location) {
  std::lock_guard<std::mutex> hold(draftDiskLock());
  Folders folders =
      openFolders(root_, location.account, &location.workspaceFolder, Missing::report);
  if (!folders.workspace.valid()) return;
  const int workspace = folders.workspace.get();
  struct stat status {};
  if (::fstatat(workspace, location.fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) failStorage();
    // An earlier remove may have unlinked the file and then failed before its sync; repeating the
    // call completes that. A draft that is already gone counts as removed.
    syncDirectory(workspace);
    return;
  }
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) {
    failStorage();
  }
  if (fault_) fault_(SealedDraftWriteStage::beforeRemove);
  if (::unlinkat(workspace, location.fileName.c_str(), 0) != 0) failStorage();
  if (fault_) fault_(SealedDraftWriteStage::afterRemove);
  syncDirectory(workspace);
}

void SealedDraftDisk::purge(const std::string& account) {
  std::lock_guard<std::mutex> hold(draftDiskLock());
  Folders folders = openFolders(root_, account, nullptr, Missing::report);
  if (!folders.account.valid()) return;
  // The list is complete before the first unlink, so an entry that inventory refuses stops the
  // purge with nothing deleted. A later failure leaves the remaining files, and a repeated call
  // takes up those. The folders and the account's key stay.
  for (const InventoryFile& file : inventoryOf(folders.account)) {
    if (::unlinkat(file.parent->get(), file.name.c_str(), 0) != 0) failStorage();
    syncDirectory(file.parent->get());
  }
}

}  // namespace norvale
