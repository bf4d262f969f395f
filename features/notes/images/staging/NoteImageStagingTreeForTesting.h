#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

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

// Where a private test tree may be made: `preferred`, else $XDG_CACHE_HOME
// or ~/.cache; throws when neither passes.
inline std::filesystem::path privateTestBase(
    const std::filesystem::path& preferred = std::filesystem::current_path()) {
  std::filesystem::path here = preferred;
  std::error_code ignored;
  std::filesystem::create_directories(here, ignored);
  if (passesAncestorRule(here)) return here;
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
    cache = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    cache = std::filesystem::path(home) / ".cache";
  if (!cache.empty()) {
    std::filesystem::path base = cache / "norvale-staging-tests";
    std::filesystem::create_directories(base, ignored);
    std::filesystem::permissions(base, std::filesystem::perms::owner_all, ignored);
    if (passesAncestorRule(base)) return base;
  }
  throw std::runtime_error("no folder without world-writable ancestors for staging tests: " +
                           here.string());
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
