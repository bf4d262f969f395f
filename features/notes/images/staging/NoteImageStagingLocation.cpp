/*
 * Turns an installation base and its anchor folder into directories held open for the staging
 * files, and answers a refused path or folder with a durability failure. Paths are first judged as
 * plain text, before the file system is touched. Enrolling then creates what is missing from the
 * anchor downwards and ends in the same verification that later uses run alone, so a location is
 * handed out only after its directories were opened, their ownership tested and their chains
 * validated.
 */
#include "features/notes/images/staging/NoteImageStagingLocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "features/notes/images/staging/NoteImageStagingFailure.h"

namespace norvale {

namespace {

// An absolute path without "." or ".." components, NUL or a trailing "/",
// other than "/" itself.
bool localPath(const std::filesystem::path& path) {
  const std::string text = path.string();
  // The length test refuses "/" itself. An inner "//" is refused as well, because inside()
  // compares paths as text and needs one spelling per folder.
  if (text.size() < 2 || text.front() != '/' || text.back() == '/' ||
      text.find('\0') != std::string::npos || text.find("//") != std::string::npos) {
    return false;
  }
  for (const auto& part : path) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

// The added slash makes the prefix end at a component: "/data/app/x" lies inside "/data/app", but
// "/data/app2" does not. Both paths must have passed localPath() first.
bool inside(const std::filesystem::path& base, const std::filesystem::path& anchor, bool strictly) {
  const std::string baseText = base.string();
  const std::string anchorText = anchor.string();
  if (!strictly && baseText == anchorText) return true;
  return baseText.size() > anchorText.size() + 1 && baseText.starts_with(anchorText + "/");
}

void requireOwnedByUser(const NoteImageHeldDirectory& held) {
  struct stat status {};
  // Asks the open descriptor, not the path, so the answer is about the very directory being held.
  if (::fstat(held.fd(), &status) != 0 || status.st_uid != ::getuid()) failStagingDurability();
}

// Makes each missing component of `relative` below `from` (mode 0700, its
// parent synced), each checked by the ancestor rule on the way down.
void makeChain(const std::filesystem::path& from, const std::filesystem::path& relative) {
  std::filesystem::path current = from;
  for (const auto& part : relative) {
    // Opened anew on each turn, so a component made on the previous turn is examined before
    // anything is created in it.
    const auto held = NoteImageHeldDirectory::open(current, false);
    struct stat status {};
    // An entry of whatever type counts as present here, a symbolic link included, since the link
    // is not followed; the next open of that path decides whether it will do.
    if (::fstatat(held->fd(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || ::mkdirat(held->fd(), part.c_str(), 0700) != 0)
        failStagingDurability();
      held->sync();
    }
    current /= part;
  }
}

}  // namespace

std::unique_ptr<NoteImageStagingLocation> NoteImageStagingLocation::enroll(
    const std::filesystem::path& installationBase, const std::filesystem::path& anchor) {
  if (!localPath(installationBase) || !localPath(anchor) ||
      !inside(installationBase, anchor, true)) {
    failStagingDurability();
  }
  // With base "/data/app" and anchor "/data" this makes "app", "app/work" and "app/work/installed"
  // below "/data". The strict check above keeps the relative path free of "." and "..".
  makeChain(anchor, installationBase.lexically_relative(anchor) / "work" / "installed");
  const auto installed =
      NoteImageHeldDirectory::open(installationBase / "work" / "installed", false);
  const auto staging = installed->child("NoteImageStaging", true, true);
  const auto version = staging ? staging->child("v1", true, true) : nullptr;
  if (!version) failStagingDurability();
  version->validate();
  installed->validate();
  // Opens its own set of directories; the ones held here are released on return.
  return verify(installationBase, anchor);
}

std::unique_ptr<NoteImageStagingLocation> NoteImageStagingLocation::verify(
    const std::filesystem::path& installationBase, const std::filesystem::path& anchor) {
  if (!localPath(installationBase) || !localPath(anchor) ||
      !inside(installationBase, anchor, false)) {
    failStagingDurability();
  }
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<NoteImageStagingLocation> location(new NoteImageStagingLocation());
  location->root_ = installationBase / stagingPath;
  location->anchor_ = NoteImageHeldDirectory::open(anchor, false);
  location->installation_ = NoteImageHeldDirectory::open(installationBase, false);
  location->staging_ = NoteImageHeldDirectory::open(location->root_, true);
  requireOwnedByUser(*location->anchor_);
  requireOwnedByUser(*location->installation_);
  // Must be settled before validate(), which reads it to decide whether the anchor and the base
  // need a validation of their own.
  location->nested_ = location->staging_->leadsThrough(*location->installation_) &&
                      location->installation_->leadsThrough(*location->anchor_);
  location->validate();
  return location;
}

void NoteImageStagingLocation::validate() const {
  // Each check point validates the chains; nested chains once, through the
  // staging root's, which holds the others' directories (every piece read
  // or written passes a check point).
  if (!nested_) {
    anchor_->validate();
    installation_->validate();
  }
  staging_->validate();
}

}  // namespace norvale
