#include "base/files/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace norvale::files {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    descriptor_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  close();
}

int FileDescriptor::release() {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  return descriptor;
}

int FileDescriptor::close() {
  if (descriptor_ < 0) return 0;
  // Never retry close on EINTR: Linux has already freed the number, which may
  // by now belong to another thread's file.
  const int result = ::close(release());
  return result == 0 ? 0 : errno;
}

}  // namespace norvale::files
