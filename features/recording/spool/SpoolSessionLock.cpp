#include "features/recording/spool/SpoolSessionLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "base/files/FileDescriptor.h"
#include "features/recording/spool/SpoolFailures.h"

namespace norvale {

// The folder's own open description carries the lock: flock belongs to it,
// so no other descriptor of this process closing can drop the lock.
struct SpoolSessionLock::Held {
  files::FileDescriptor locked;
};

namespace {

using Identity = std::pair<dev_t, ino_t>;

std::mutex registryMutex;
// The folders this process holds, while any holder lives.
std::map<Identity, std::weak_ptr<SpoolSessionLock::Held>>& registry() {
  static std::map<Identity, std::weak_ptr<SpoolSessionLock::Held>> held;
  return held;
}

}  // namespace

std::optional<SpoolSessionLock> SpoolSessionLock::acquire(int directoryFD) {
  struct stat status {};
  if (::fstat(directoryFD, &status) != 0 || !S_ISDIR(status.st_mode)) spool::fail();
  const Identity identity{status.st_dev, status.st_ino};
  std::shared_ptr<Held> shared;
  {
    std::lock_guard lock(registryMutex);
    auto& held = registry();
    if (const auto found = held.find(identity); found != held.end()) {
      shared = found->second.lock();
      if (!shared) held.erase(found);
    }
    if (!shared) {
      files::FileDescriptor own(::openat(directoryFD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!own.valid()) spool::fail();
      int result;
      do {
        result = ::flock(own.get(), LOCK_EX | LOCK_NB);
      } while (result != 0 && errno == EINTR);
      if (result != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        spool::fail();
      }
      shared = std::make_shared<Held>(Held{std::move(own)});
      held[identity] = shared;
    }
  }
  return SpoolSessionLock(std::move(shared));
}

SpoolSessionLock::SpoolSessionLock(std::shared_ptr<Held> held) : held_(std::move(held)) {}
SpoolSessionLock::SpoolSessionLock(SpoolSessionLock&&) noexcept = default;
SpoolSessionLock& SpoolSessionLock::operator=(SpoolSessionLock&&) noexcept = default;

SpoolSessionLock::~SpoolSessionLock() {
  if (!held_) return;  // moved from
  // The last holder closes the description, which releases the lock; under
  // the registry's lock, so no one takes the expiring hold meanwhile.
  std::lock_guard lock(registryMutex);
  held_.reset();
}

}  // namespace norvale
