/*
 * Creates or replaces one file by way of directory descriptors held open from "/" down to its
 * folder. The constructor walks the path, notes each folder's device and inode and takes a
 * snapshot of what stands at the name; write() compares the disk with both before it creates a
 * temporary file and again just before the rename. The temporary's name and inode stay in members
 * until the rename has gone through, so after a throw in between the destructor can remove it. The
 * snapshot is never renewed: a second write() after a successful one finds a different file and
 * fails.
 */
#include "features/notes/images/actions/NativeUserFileDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/crypto/UUID.h"
#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale {

namespace {

[[noreturn]] void unconfirmed() {
  throw NativeNoteImageFailure("IMAGE_OUTPUT_UNCONFIRMED");
}

// O_NOFOLLOW covers only the last part of a path, which is why the constructor opens one folder at
// a time.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_EXCL refuses a name that already exists, so the bytes can only go into a file created by this
// very call.
constexpr int kTemporaryFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

NativeUserFileDestination::Leaf leafOf(const struct stat& status) {
  return NativeUserFileDestination::Leaf{
      status.st_dev,          status.st_ino,         status.st_mode,        status.st_nlink,
      status.st_uid,          status.st_gid,         status.st_size,        status.st_mtim.tv_sec,
      status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

void flush(int descriptor) {
  if (::fsync(descriptor) != 0) unconfirmed();
}

}  // namespace

NativeUserFileDestination::NativeUserFileDestination(const std::string& path) {
  try {
    if (path.empty() || path[0] != '/') unconfirmed();
    const std::size_t slash = path.rfind('/');
    name_ = path.substr(slash + 1);
    // "/a/b/" ends in a slash and so yields an empty name. A NUL inside the name would cut it
    // short in c_str(), and another file would be opened than the one named.
    if (name_.empty() || name_ == "." || name_ == ".." || name_.find('\0') != std::string::npos)
      unconfirmed();
    root_ = ::open("/", kDirectoryFlags);
    if (root_ < 0) unconfirmed();
    int at = root_;
    std::size_t begin = 1;
    // For "/a/b/c.png" the last slash is at 4: the passes take "a" (begin 1) and "b" (begin 3),
    // then begin is 5 and the loop ends. For "/c.png" it never runs and the parent is the root
    // itself.
    while (begin <= slash) {
      std::size_t end = path.find('/', begin);
      if (end == std::string::npos || end > slash) end = slash;
      const std::string piece = path.substr(begin, end - begin);
      begin = end + 1;
      // A path that standardising would change is not the one the user saw.
      if (piece.empty() || piece == "." || piece == "..") unconfirmed();
      Hop hop{at, piece, ::openat(at, piece.c_str(), kDirectoryFlags), 0, 0};
      if (hop.child < 0) unconfirmed();
      struct stat status {};
      // Stored before fstat() can fail, so that closeAll() finds the new descriptor.
      chain_.push_back(hop);
      if (::fstat(hop.child, &status) != 0) unconfirmed();
      chain_.back().device = status.st_dev;
      chain_.back().inode = status.st_ino;
      at = hop.child;
    }
    parent_ = at;
    original_ = leaf();
    validate();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the descriptors are closed here.
    closeAll();
    throw;
  }
}

NativeUserFileDestination::~NativeUserFileDestination() {
  if (temporary_ && temporaryInode_ && parent_ >= 0) {
    struct stat status {};
    // Only our own file, never whatever took its name.
    if (::fstatat(parent_, temporary_->c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_ino == *temporaryInode_)
      ::unlinkat(parent_, temporary_->c_str(), 0);
  }
  // Comes last, since the removal above resolves the name against parent_.
  closeAll();
}

void NativeUserFileDestination::closeAll() {
  // parent_ is only a copy of the last child, or of root_, and must not be closed a second time.
  for (auto hop = chain_.rbegin(); hop != chain_.rend(); ++hop)
    if (hop->child >= 0) ::close(hop->child);
  chain_.clear();
  if (root_ >= 0) ::close(root_);
  root_ = -1;
  parent_ = -1;
}

std::optional<NativeUserFileDestination::Leaf> NativeUserFileDestination::leaf() const {
  struct stat status {};
  if (::fstatat(parent_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only ENOENT means a free name; after any other error the state of the name is unknown.
    if (errno == ENOENT) return std::nullopt;
    unconfirmed();
  }
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) unconfirmed();
  return leafOf(status);
}

void NativeUserFileDestination::validate() const {
  // Each folder is looked at twice: through its descriptor and by its name in the parent. A folder
  // that was moved away keeps its descriptor, and only the second look shows it.
  for (const Hop& hop : chain_) {
    struct stat through {};
    struct stat named {};
    if (::fstat(hop.child, &through) != 0 ||
        ::fstatat(hop.parent, hop.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
      unconfirmed();
    if (through.st_dev != hop.device || through.st_ino != hop.inode || named.st_dev != hop.device ||
        named.st_ino != hop.inode || !S_ISDIR(named.st_mode))
      unconfirmed();
  }
}

void NativeUserFileDestination::write(std::span<const std::uint8_t> data,
                                      const std::function<void()>& current) {
  validate();
  current();
  // Two empty values are equal too, so this also covers a name that was free and still is.
  if (leaf() != original_) unconfirmed();
  const std::string temporary = ".zunka-image-" + crypto::UUID::random().lowercaseString();
  const int file = ::openat(parent_, temporary.c_str(), kTemporaryFlags, 0600);
  if (file < 0) unconfirmed();
  struct Close {
    int file;
    ~Close() { ::close(file); }
  } close{file};
  struct stat status {};
  if (::fstat(file, &status) != 0) {
    // Not recorded yet: removed by name, as nothing else can hold it.
    ::unlinkat(parent_, temporary.c_str(), 0);
    unconfirmed();
  }
  temporary_ = temporary;
  temporaryInode_ = status.st_ino;

  std::size_t done = 0;
  while (done < data.size()) {
    current();
    // 600000 bytes go out as 262144, 262144 and 75712 if each call takes all it is given; a
    // shorter write only makes the next piece start earlier.
    const std::size_t chunk = std::min(largestWrite, data.size() - done);
    const ssize_t written = ::write(file, data.data() + done, chunk);
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as a failure, as the loop would otherwise repeat without progress.
    if (written <= 0) unconfirmed();
    done += static_cast<std::size_t>(written);
  }
  // The content must reach the disk before the rename, or a crash could leave the name on an
  // incomplete file.
  flush(file);
  current();
  validate();
  if (leaf() != original_) unconfirmed();

  const unsigned int how = original_ ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  // EINVAL (a file system without these renames) cannot be made safe.
  if (::renameat2(parent_, temporary.c_str(), parent_, name_.c_str(), how) != 0) unconfirmed();
  if (::fsync(parent_) != 0) {
    temporary_.reset();
    unconfirmed();
  }
  if (!original_) {
    temporary_.reset();
    return;
  }
  // The temporary name now holds the previous file: removed only when it is
  // still the very file seen at the start.
  temporary_.reset();
  struct stat previous {};
  if (::fstatat(parent_, temporary.c_str(), &previous, AT_SYMLINK_NOFOLLOW) != 0) unconfirmed();
  const Leaf was = leafOf(previous);
  // The change time is left out, because the rename itself can alter it. On a mismatch the file
  // stays under the temporary name instead of being deleted.
  if (was.device != original_->device || was.inode != original_->inode || !S_ISREG(was.mode) ||
      was.links != original_->links || was.size != original_->size ||
      was.modifiedSeconds != original_->modifiedSeconds ||
      was.modifiedNanoseconds != original_->modifiedNanoseconds)
    unconfirmed();
  if (::unlinkat(parent_, temporary.c_str(), 0) != 0) unconfirmed();
  flush(parent_);
}

}  // namespace norvale
