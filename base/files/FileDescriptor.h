#pragma once

namespace norvale::files {

// Owns one POSIX file descriptor and closes it when destroyed. Move-only; not
// shared between threads. A value below zero means "owns nothing".
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return descriptor_; }
  bool valid() const { return descriptor_ >= 0; }

  // Gives up ownership without closing.
  int release();

  // Closes now and returns 0, or the errno of a failed close (the descriptor
  // is released either way, as close(2) on Linux always frees it).
  int close();

 private:
  int descriptor_ = -1;
};

}  // namespace norvale::files
