/*
 * Opens an absolute path one component at a time, keeps a descriptor for every directory on the
 * way, and does all file work relative to the last one. descriptors_ is one longer than hops_:
 * descriptors_[i] is the directory in which hops_[i] is looked up, and the last is the held
 * directory itself. Listing, reading, writing and removing run validate() before and after their
 * work, so a directory replaced midway becomes a failure. The result of a caller's check is not
 * looked at, so it can stop an operation only by throwing.
 */
#include "features/notes/images/staging/NoteImageHeldDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"
#include "features/notes/images/staging/NoteImageStagingLimits.h"

namespace norvale {

namespace {

using Kind = NoteImageStagingFailure::Kind;
// Bytes handled between two calls of the caller's check, and the upper bound of the transfer
// buffers.
constexpr std::size_t kPiece = 262144;

bool privateRule(const struct stat& status) {
  return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 07777) == 0700;
}

// The mask refuses group and other write as well as the setuid, setgid and sticky bits: 0755
// passes, while 0775 and 01777 do not.
bool ancestorRule(const struct stat& status) {
  return S_ISDIR(status.st_mode) && (status.st_uid == 0 || status.st_uid == ::getuid()) &&
         (status.st_mode & 07022) == 0;
}

// The link count of 1 means no second name leads to the same bytes, and an empty file is refused
// like an oversized one.
bool stagedFileRule(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::getuid() && status.st_nlink == 1 &&
         (status.st_mode & 07777) == 0600 && status.st_size >= 1 &&
         status.st_size <= NoteImageStagingLimits::envelope;
}

bool keepsRule(const struct stat& status, bool privateMode) {
  return privateMode ? privateRule(status) : ancestorRule(status);
}

// O_NOFOLLOW covers only the last component of a path, so callers pass a single name at a time.
int openDirectory(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The explicit length of 2 keeps the NUL in the search set; without it the literal would end after
// the slash.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

struct stat statOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) failStagingDurability();
  return status;
}

}  // namespace

std::unique_ptr<NoteImageHeldDirectory> NoteImageHeldDirectory::open(
    const std::filesystem::path& path, bool stagingRoot) {
  const std::string text = path.string();
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos)
    failStagingDurability();
  std::vector<std::string> components;
  for (const auto& part : path) {
    const std::string name = part.string();
    if (name.empty() || name == "/") continue;
    if (name == "." || name == "..") failStagingDurability();
    components.push_back(name);
  }
  // A staging root must end in NoteImageStaging/v1, because the walk below applies the private
  // rule to the last two components by position.
  if (stagingRoot &&
      (components.size() < 2 || components[components.size() - 2] != "NoteImageStaging" ||
       components.back() != "v1")) {
    failStagingDurability();
  }
  std::unique_ptr<NoteImageHeldDirectory> held(new NoteImageHeldDirectory());
  // The root directory gets a descriptor but no hop, so validate() does not cover it and
  // leadsThrough() compares it separately.
  held->descriptors_.emplace_back(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!held->descriptors_.back().valid()) failStagingDurability();
  for (std::size_t index = 0; index < components.size(); ++index) {
    files::FileDescriptor child(
        openDirectory(held->descriptors_.back().get(), components[index].c_str()));
    if (!child.valid()) failStagingDurability();
    const struct stat status = statOf(child.get());
    // For /home/u/NoteImageStaging/v1 there are four components, so indexes 2 and 3 must be
    // private and 0 and 1 need only meet the ancestor rule.
    const bool privateMode = stagingRoot && index + 2 >= components.size();
    if (!keepsRule(status, privateMode)) failStagingDurability();
    held->hops_.push_back(Hop{components[index], NoteImageFileIdentity::of(status), privateMode});
    held->descriptors_.push_back(std::move(child));
  }
  // Looks at the whole chain once more, since an upper name could have been replaced while the
  // lower ones were being opened.
  held->validate();
  return held;
}

NoteImageHeldDirectory::~NoteImageHeldDirectory() {
  // Children before parents, the starting directory last.
  while (!descriptors_.empty()) descriptors_.pop_back();
}

int NoteImageHeldDirectory::fd() const {
  return descriptors_.back().get();
}

void NoteImageHeldDirectory::validate() const {
  // By name only: a name that still leads to the very directory the held
  // descriptor was opened on (an open directory's inode cannot be reused)
  // shows that directory's owner and mode as the descriptor would.
  for (std::size_t index = 0; index < hops_.size(); ++index) {
    const Hop& hop = hops_[index];
    struct stat byName {};
    if (::fstatat(descriptors_[index].get(), hop.name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0)
      failStagingDurability();
    // Compared with sameObject rather than ==, since adding or removing an entry changes a
    // directory's modification time and would fail every later validation.
    if (!keepsRule(byName, hop.privateMode) ||
        !NoteImageFileIdentity::of(byName).sameObject(hop.identity)) {
      failStagingDurability();
    }
  }
}

// True when the other chain is a leading part of this one or equal to it: /a/b/c leads through
// /a/b, but not the reverse.
bool NoteImageHeldDirectory::leadsThrough(const NoteImageHeldDirectory& other) const {
  if (other.hops_.size() > hops_.size()) return false;
  for (std::size_t index = 0; index < other.hops_.size(); ++index) {
    const Hop& mine = hops_[index];
    const Hop& theirs = other.hops_[index];
    if (mine.name != theirs.name || mine.privateMode != theirs.privateMode ||
        !mine.identity.sameObject(theirs.identity))
      return false;
  }
  return NoteImageFileIdentity::of(statOf(descriptors_.front().get()))
      .sameObject(NoteImageFileIdentity::of(statOf(other.descriptors_.front().get())));
}

std::unique_ptr<NoteImageHeldDirectory> NoteImageHeldDirectory::child(const std::string& name,
                                                                      bool create,
                                                                      bool purpose) const {
  const bool named =
      purpose ? (name == "NoteImageStaging" || name == "v1") : NoteImageStagingJSON::hash(name);
  if (!named) failStaging(Kind::corrupt);
  validate();
  struct stat status {};
  if (::fstatat(fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) failStagingDurability();
    if (!create) return nullptr;
    // The parent is synced at once so that the new entry is durable before anything is put below
    // it. If the name appears between the lookup and mkdirat, the call fails rather than adopting
    // that directory.
    if (::mkdirat(fd(), name.c_str(), 0700) != 0 || ::fsync(fd()) != 0) failStagingDurability();
  }
  files::FileDescriptor opened(openDirectory(fd(), name.c_str()));
  if (!opened.valid()) failStagingDurability();
  const struct stat childStatus = statOf(opened.get());
  // Applies to a directory just made as well: a umask that strips owner bits from 0700 makes it
  // fail here.
  if (!privateRule(childStatus)) failStagingDurability();
  std::unique_ptr<NoteImageHeldDirectory> held(new NoteImageHeldDirectory());
  // The child gets its own duplicates of the whole chain, so it can validate itself and outlive
  // this object.
  for (const auto& descriptor : descriptors_) {
    held->descriptors_.emplace_back(::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, 0));
    if (!held->descriptors_.back().valid()) failStagingDurability();
  }
  held->hops_ = hops_;
  held->hops_.push_back(Hop{name, NoteImageFileIdentity::of(childStatus), true});
  held->descriptors_.push_back(std::move(opened));
  held->validate();
  return held;
}

std::vector<std::string> NoteImageHeldDirectory::names(const Check& check) const {
  validate();
  check();
  // closedir closes the descriptor its stream was given, so the stream gets a duplicate. The
  // duplicate shares its read position with fd(), so the stream is rewound or a second listing
  // would begin where the first one ended.
  const int duplicate = ::fcntl(fd(), F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) failStagingDurability();
  DIR* stream = ::fdopendir(duplicate);
  if (stream == nullptr) {
    ::close(duplicate);
    failStagingDurability();
  }
  std::unique_ptr<DIR, int (*)(DIR*)> owned(stream, &::closedir);
  ::rewinddir(stream);
  check();
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) failStagingDurability();
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A directory with exactly the limit of entries is listed; one more fails as quota.
    if (names.size() >= static_cast<std::size_t>(NoteImageStagingLimits::directoryEntries)) {
      failStaging(Kind::quota);
    }
    names.push_back(name);
    check();
  }
  validate();
  // readdir gives no particular order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// An absent name gives nullopt, while one that exists but breaks the staged file rule, a symbolic
// link included, fails as corrupt.
std::optional<NoteImageFileIdentity> NoteImageHeldDirectory::identity(
    const std::string& name) const {
  if (!plainName(name)) failStaging(Kind::corrupt);
  validate();
  struct stat status {};
  if (::fstatat(fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    failStagingDurability();
  }
  if (!stagedFileRule(status)) failStaging(Kind::corrupt);
  return NoteImageFileIdentity::of(status);
}

// Pieces are handed out before the closing checks have run, so whatever the callback gathered
// counts only if this returns without throwing.
void NoteImageHeldDirectory::readPieces(const std::string& name, const Check& check,
                                        const Piece& piece) const {
  const auto expected = identity(name);
  if (!expected) failStagingDurability();
  // O_NONBLOCK keeps the open from hanging if the name has become a FIFO since identity() looked
  // at it.
  files::FileDescriptor file(
      ::openat(fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) failStagingDurability();
  if (!(NoteImageFileIdentity::of(statOf(file.get())) == *expected)) failStagingDurability();
  const auto size = static_cast<std::size_t>(expected->size);
  std::vector<std::uint8_t> buffer(std::min(kPiece, size));
  std::size_t done = 0;
  while (done < size) {
    check();
    const ssize_t got = ::read(file.get(), buffer.data(), std::min(kPiece, size - done));
    // Zero here means the file ended before its recorded size, which is a failure and not a normal
    // end.
    if (got <= 0) failStagingDurability();
    piece(std::span(buffer).first(static_cast<std::size_t>(got)), size);
    done += static_cast<std::size_t>(got);
  }
  std::uint8_t extra = 0;
  // One byte past the recorded size must not exist; this catches a file that grew during the read.
  if (::read(file.get(), &extra, 1) != 0) failStagingDurability();
  if (!(NoteImageFileIdentity::of(statOf(file.get())) == *expected)) failStagingDurability();
  // The descriptor's own state was compared above; this second lookup makes sure the name still
  // leads to that file.
  const auto after = identity(name);
  if (!after || !(*after == *expected)) failStagingDurability();
  validate();
}

std::vector<std::uint8_t> NoteImageHeldDirectory::read(const std::string& name,
                                                       const Check& check) const {
  std::vector<std::uint8_t> bytes;
  readPieces(name, check, [&](std::span<const std::uint8_t> piece, std::size_t size) {
    if (bytes.empty()) bytes.reserve(size);
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  });
  return bytes;
}

NoteImageContentPrint::Value NoteImageHeldDirectory::print(const std::string& name,
                                                           const Check& check) const {
  NoteImageContentPrint print;
  readPieces(name, check,
             [&](std::span<const std::uint8_t> piece, std::size_t) { print.add(piece); });
  return print.finish();
}

NoteImageFileIdentity NoteImageHeldDirectory::writeExclusive(const std::string& name,
                                                             std::span<const std::uint8_t> bytes,
                                                             const Check& check) const {
  // Counts the bytes already handed over; the lambda refers to it and is used only within this
  // call.
  std::size_t taken = 0;
  return writeExclusive(
      name, bytes.size(),
      [&](std::span<std::uint8_t> room) {
        const std::size_t count = std::min(room.size(), bytes.size() - taken);
        std::memcpy(room.data(), bytes.data() + taken, count);
        taken += count;
        return count;
      },
      check);
}

// Creates the file and syncs its contents, but not the directory entry, for which sync() is
// needed. A throw after the open leaves the partly written file under its name.
NoteImageFileIdentity NoteImageHeldDirectory::writeExclusive(const std::string& name,
                                                             std::size_t size, const Source& source,
                                                             const Check& check) const {
  if (!plainName(name) || size == 0 ||
      size > static_cast<std::size_t>(NoteImageStagingLimits::envelope)) {
    failStaging(Kind::corrupt);
  }
  validate();
  check();
  // O_EXCL makes an existing name a failure, so nothing already stored is overwritten.
  files::FileDescriptor file(
      ::openat(fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) failStagingDurability();
  std::vector<std::uint8_t> piece(std::min(kPiece, size));
  std::size_t done = 0;
  while (done < size) {
    check();
    // A size of 600000 is written as pieces of 262144, 262144 and 75712 bytes.
    const std::size_t wanted = std::min(kPiece, size - done);
    std::size_t filled = 0;
    // The source may give less than the room offered and is asked again until the piece is full.
    // It must not report more than the room, and 0 before the end is a failure.
    while (filled < wanted) {
      const std::size_t got = source(std::span(piece).subspan(filled, wanted - filled));
      if (got == 0) failStagingDurability();
      filled += got;
    }
    for (std::size_t written = 0; written < filled;) {
      const ssize_t wrote = ::write(file.get(), piece.data() + written, filled - written);
      if (wrote <= 0) failStagingDurability();
      written += static_cast<std::size_t>(wrote);
    }
    done += filled;
  }
  check();
  if (::fsync(file.get()) != 0) failStagingDurability();
  validate();
  // Looks the file up by name again, which applies the staged file rule to the result, and gives
  // the identity that removeOwned() later expects.
  const auto written = identity(name);
  if (!written || written->size != static_cast<std::int64_t>(size)) failStagingDurability();
  return *written;
}

void NoteImageHeldDirectory::removeOwned(const std::string& name,
                                         const NoteImageFileIdentity& expected,
                                         const Check& check) const {
  check();
  const auto current = identity(name);
  // All eight fields must match, so a file rewritten or touched since its identity was taken is
  // left in place.
  if (!current || !(*current == expected)) failStagingDurability();
  if (::unlinkat(fd(), name.c_str(), 0) != 0) failStagingDurability();
  // From here on the name is already gone, so a failure does not mean that the file is still
  // there.
  check();
  validate();
  sync();
  check();
  validate();
}

// Makes entries added to or removed from this directory durable; syncing a file does not cover its
// name.
void NoteImageHeldDirectory::sync() const {
  if (::fsync(fd()) != 0) failStagingDurability();
}

}  // namespace norvale
