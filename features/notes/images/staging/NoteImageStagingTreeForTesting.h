#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

// A fresh 0700 folder below the working directory, removed on destruction.
// The staging folders refuse any ancestor open to other users, /tmp (1777)
// included, so staging tests root their trees in the build tree instead.
namespace norvale::staging_testing {

class PrivateTreeForTesting {
 public:
  PrivateTreeForTesting() {
    std::string pattern = (std::filesystem::current_path() / "staging-tree-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~PrivateTreeForTesting() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateTreeForTesting(const PrivateTreeForTesting&) = delete;
  PrivateTreeForTesting& operator=(const PrivateTreeForTesting&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Makes `relative` and its missing parents with `mode`.
  std::filesystem::path make(const std::filesystem::path& relative, mode_t mode = 0700) const {
    std::filesystem::path current = path_;
    for (const auto& part : relative) {
      current /= part;
      if (!std::filesystem::exists(current)) {
        ::mkdir(current.c_str(), mode);
        ::chmod(current.c_str(), mode);
      }
    }
    return current;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace norvale::staging_testing
