#pragma once

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "features/notes/images/staging/NoteImageHeldDirectory.h"

// The staging folders refuse any ancestor open to other users, /tmp (1777)
// included, so staging tests root their trees in the build tree, or, when
// the build tree itself lies below such a folder (a clone under /tmp), in
// the user's cache folder.
namespace norvale::staging_testing {

inline bool passesAncestorRule(const std::filesystem::path& folder) {
  try {
    return NoteImageHeldDirectory::open(folder, false) != nullptr;
  } catch (...) {
    return false;
  }
}

// Where a private test tree may be made: `preferred`, else the cache folder
// in $XDG_CACHE_HOME, $HOME or the account's home (a test session may put the
// first two below /tmp as well); throws when none passes.
inline std::filesystem::path privateTestBase(
    const std::filesystem::path& preferred = std::filesystem::current_path()) {
  std::error_code ignored;
  std::filesystem::create_directories(preferred, ignored);
  if (passesAncestorRule(preferred)) return preferred;
  std::vector<std::filesystem::path> caches;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) caches.emplace_back(xdg);
  if (const char* home = std::getenv("HOME"); home && *home)
    caches.push_back(std::filesystem::path(home) / ".cache");
  if (const struct passwd* account = ::getpwuid(::getuid()); account && account->pw_dir)
    caches.push_back(std::filesystem::path(account->pw_dir) / ".cache");
  for (const std::filesystem::path& cache : caches) {
    std::filesystem::path base = cache / "norvale-staging-tests";
    std::filesystem::create_directories(base, ignored);
    std::filesystem::permissions(base, std::filesystem::perms::owner_all, ignored);
    if (passesAncestorRule(base)) return base;
  }
  throw std::runtime_error("no folder without world-writable ancestors for staging tests: " +
                           preferred.string());
}

// A fresh 0700 folder below privateTestBase(), removed on destruction.

class PrivateTreeForTesting {
 public:
  PrivateTreeForTesting() {
    std::string pattern = (privateTestBase() / "staging-tree-XXXXXX").string();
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
