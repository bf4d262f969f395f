/*
 * Decides whether the running program is an intact installation of its package, in two stages. The
 * first works on ownership and mode facts alone: files and directories must be root's, with an
 * unbroken chain of such directories up to "/". The second compares contents, matching fresh MD5
 * digests with the package manager's record and counting files so that a missing one shows. The
 * last function joins them, and the order matters: the record is read and believed only after the
 * first stage has accepted its owner, mode and place.
 */
#include "app/composition/SignedLaunchBundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "base/crypto/Md5.h"
#include "base/files/BoundedRead.h"
#include "features/launch/bundle/AppResources.h"
#include "platform/glib/InstalledFileFacts.h"

namespace norvale {
namespace {

// The write bits of group and others in octal: 0775 & 0022 leaves 0020 and is refused, while 0755
// and 0555 leave 0.
constexpr std::uint32_t kGroupOrOtherWrite = 0022;
// The package manager's record of this build's package.
constexpr char kPackageRecord[] = "/var/lib/dpkg/info/" NORVALE_PACKAGE_NAME ".md5sums";
// A few hundred lines of about a hundred bytes; anything far larger is not ours.
constexpr std::size_t kPackageRecordMaxBytes = 4 * 1024 * 1024;
// An MD5 is 16 bytes, two hexadecimal digits each.
constexpr std::size_t kDigestDigits = 32;

// Read, execute and owner bits play no part, nor do the file type bits in `mode`; the type is
// judged by `kind`.
bool rootOnlyWritable(const InstalledFileFact& fact) {
  return fact.kind != InstalledFileKind::other && fact.ownerUID == 0 &&
         (fact.mode & kGroupOrOtherWrite) == 0;
}

// Every directory above `path` up to "/" is among `directories`.
bool enclosedBy(const std::string& path, const std::set<std::string>& directories) {
  // For /usr/bin/norvale the loop looks up /usr/bin, /usr and "/", then stops because "/" has no
  // relative part. The path itself is not looked up, so callers must check its own owner and mode
  // separately.
  std::filesystem::path at(path);
  if (!at.is_absolute()) return false;
  while (at.has_relative_path()) {
    at = at.parent_path();
    if (!directories.contains(at.string())) return false;
  }
  return true;
}

// An empty text passes; the caller has already cut exactly kDigestDigits characters.
bool lowercaseHex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The MD5 of the file at `path` as it is now; a final link is followed only
// when `followLink` (the running image is reached through /proc/self/exe).
std::optional<std::string> digestOfFile(const char* path, bool followLink) {
  // With O_NOFOLLOW, open fails when the last component is a link, so a file swapped for a link
  // after the facts were read gives no digest. Links in earlier components are still followed.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  crypto::Md5 digest;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    // A signal that interrupts the read before any data arrived is no error; the same read is made
    // again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // Zero bytes is the end of the file. A short read is not, so the loop goes on until it sees
    // zero.
    if (count == 0) break;
    digest.update(std::span(buffer.data(), static_cast<std::size_t>(count)));
  }
  ::close(fd);
  return digest.hexDigest();
}

}  // namespace

LaunchBuild currentLaunchBuild() {
#if defined(NORVALE_PACKAGED_RELEASE) && NORVALE_PACKAGED_RELEASE
  return LaunchBuild::packagedRelease;
#else
  return LaunchBuild::development;
#endif
}

bool launchBundleTrusted(LaunchBuild build, const std::optional<InstalledFileFacts>& facts) {
  // Missing facts refuse just as a development build does, and everything below may then
  // dereference `facts`.
  if (build != LaunchBuild::packagedRelease || !facts) return false;
  if (facts->executable.kind != InstalledFileKind::regularFile) return false;
  if (facts->resourcesRoot.kind != InstalledFileKind::directory) return false;
  if (facts->packageRecord.kind != InstalledFileKind::regularFile) return false;

  std::set<std::string> directories;
  for (const auto& directory : facts->enclosingDirectories) {
    if (directory.kind != InstalledFileKind::directory || !rootOnlyWritable(directory))
      return false;
    directories.insert(directory.path);
  }
  // The root and the folders below it join the set before their own owner and mode are checked, so
  // that entries may come in any order. This holds only because each of them must also pass
  // `trusted` below; dropping one of those checks would let an unchecked directory vouch for its
  // contents.
  directories.insert(facts->resourcesRoot.path);
  for (const auto& entry : facts->resourceEntries)
    if (entry.kind == InstalledFileKind::directory) directories.insert(entry.path);

  auto trusted = [&directories](const InstalledFileFact& fact) {
    return rootOnlyWritable(fact) && enclosedBy(fact.path, directories);
  };
  if (!trusted(facts->executable) || !trusted(facts->resourcesRoot) ||
      !trusted(facts->packageRecord))
    return false;
  for (const auto& entry : facts->resourceEntries)
    if (!trusted(entry)) return false;
  return true;
}

std::optional<std::map<std::string, std::string>> packageDigestsFrom(std::string_view record) {
  std::map<std::string, std::string> digests;
  while (!record.empty()) {
    const std::size_t end = record.find('\n');
    // Every line ends with a line break, the last one too.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = record.substr(0, end);
    record.remove_prefix(end + 1);
    // 32 digits and two spaces make 34 characters, so a line needs at least 35. That also
    // guarantees a non-empty path for the front() below.
    if (line.size() <= kDigestDigits + 2 || line.substr(kDigestDigits, 2) != "  ")
      return std::nullopt;
    const std::string_view digest = line.substr(0, kDigestDigits);
    const std::string_view path = line.substr(kDigestDigits + 2);
    if (!lowercaseHex(digest) || path.front() == '/') return std::nullopt;
    // emplace leaves an existing key alone and reports false, which turns a repeated path into a
    // refusal even when both digests agree.
    if (!digests.emplace(std::string(path), std::string(digest)).second) return std::nullopt;
  }
  return digests;
}

bool launchBundleUnchanged(
    const InstalledFileFacts& facts, const std::map<std::string, std::string>& digests,
    const std::function<std::optional<std::string>(const InstalledFileFact&)>& digestOf) {
  auto listedAndSame = [&](const InstalledFileFact& fact) {
    if (fact.path.empty() || fact.path.front() != '/') return false;
    // The record leaves out the leading slash: /usr/bin/norvale is looked up as usr/bin/norvale.
    // An unlisted file is refused without being read.
    const auto listed = digests.find(fact.path.substr(1));
    if (listed == digests.end()) return false;
    const std::optional<std::string> now = digestOf(fact);
    return now && *now == listed->second;
  };
  if (facts.executable.kind != InstalledFileKind::regularFile || !listedAndSame(facts.executable))
    return false;
  std::size_t files = 0;
  for (const auto& entry : facts.resourceEntries) {
    // Directories have no digest in the record, so they are neither looked up nor counted.
    if (entry.kind == InstalledFileKind::directory) continue;
    if (entry.kind != InstalledFileKind::regularFile || !listedAndSame(entry)) return false;
    ++files;
  }
  // Nothing the package put below the resources root has gone since.
  const std::string below = facts.resourcesRoot.path.substr(1) + "/";
  // The slash at the end of `below` keeps a sibling such as usr/share/norvale/resources2/x out of
  // the count. Every counted entry was found in the record, so with distinct entries below the
  // root, equal totals mean that no listed file is missing.
  std::size_t listedBelow = 0;
  for (const auto& [path, digest] : digests)
    if (path.starts_with(below)) ++listedBelow;
  return listedBelow == files;
}

bool validSignedLaunchBundle() {
  try {
    const LaunchBuild build = currentLaunchBuild();
    // Other builds stop here, before anything is read from the file system.
    if (build != LaunchBuild::packagedRelease) return false;
    auto root = AppResources::root();
    if (!root) return false;
    const std::optional<InstalledFileFacts> facts =
        readInstalledFileFacts("/proc/self/exe", *root, kPackageRecord);
    if (!launchBundleTrusted(build, facts)) return false;
    const std::optional<std::map<std::string, std::string>> digests = packageDigestsFrom(
        files::readFileBoundedAsString(facts->packageRecord.path, kPackageRecordMaxBytes));
    if (!digests) return false;
    const std::string executable = facts->executable.path;
    return launchBundleUnchanged(*facts, *digests, [&executable](const InstalledFileFact& fact) {
      // The image that runs, which an update may already have replaced at
      // its path.
      if (fact.path == executable) return digestOfFile("/proc/self/exe", true);
      return digestOfFile(fact.path.c_str(), false);
    });
  } catch (...) {
    // Any doubt about the installation means "not a signed bundle": the safe answer.
    return false;
  }
}

}  // namespace norvale
