#pragma once

#include <filesystem>

namespace norvale::files {

// A fresh private directory under the system's temporary directory, removed
// with everything in it (links themselves, never their targets) on destruction.
class TemporaryDirectoryForTesting {
 public:
  TemporaryDirectoryForTesting();
  ~TemporaryDirectoryForTesting();
  TemporaryDirectoryForTesting(const TemporaryDirectoryForTesting&) = delete;
  TemporaryDirectoryForTesting& operator=(const TemporaryDirectoryForTesting&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace norvale::files
