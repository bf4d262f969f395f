#pragma once

#include <filesystem>
#include <memory>

#include "features/notes/images/staging/NoteImageHeldDirectory.h"

namespace norvale {

// Where staged images live: the installation base followed by
// "work/installed/NoteImageStaging/v1". The base lies strictly inside the
// anchor folder (the application's data folder); every component from "/"
// keeps the ancestor rule and the last two the private rule, all held open
// for the location's life and examined again at every check. Throws
// NoteImageStagingFailure `durability` for any path or folder it refuses.
// One thread at a time.
class NoteImageStagingLocation {
 public:
  static constexpr const char* stagingPath = "work/installed/NoteImageStaging/v1";

  // First use: makes what is missing below the anchor (the base,
  // "work/installed", "NoteImageStaging", "v1"), each mode 0700 with its
  // parent synced, then verifies. The base must lie strictly inside the anchor.
  static std::unique_ptr<NoteImageStagingLocation> enroll(
      const std::filesystem::path& installationBase, const std::filesystem::path& anchor);
  // Later uses: the staging root must exist; the base may equal the anchor.
  static std::unique_ptr<NoteImageStagingLocation> verify(
      const std::filesystem::path& installationBase, const std::filesystem::path& anchor);

  const std::filesystem::path& root() const { return root_; }
  // Examines the anchor, the base and the staging root again.
  void validate() const;

 private:
  NoteImageStagingLocation() = default;

  std::filesystem::path root_;
  std::unique_ptr<NoteImageHeldDirectory> anchor_;
  std::unique_ptr<NoteImageHeldDirectory> installation_;
  std::unique_ptr<NoteImageHeldDirectory> staging_;
  // The staging root's chain runs through the installation's, and that one
  // through the anchor's.
  bool nested_ = false;
};

}  // namespace norvale
