#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

struct InstalledFileFact;
struct InstalledFileFacts;

// Which kind of build this program is: only a packaged release build (the
// CMake option NORVALE_PACKAGED_RELEASE, off in development and CI builds)
// can ever count as the signed, packaged application.
enum class LaunchBuild { development, packagedRelease };

// The kind of this build, fixed at compile time.
LaunchBuild currentLaunchBuild();

// The decision, from facts alone: true only for a packaged release build
// whose facts were read completely and show that
// - the executable and the package manager's record are regular files and
//   the resources root a directory;
// - the executable, the resources root, everything below it, the record and
//   every directory enclosing any of them up to "/" are owned by root (uid 0)
//   and writable by neither group nor others, and none of them is a link or
//   a special file;
// - the enclosing directories are all there: each path's parent chain up to
//   "/" is among the facts.
// So nobody but root could have put these files in place or changed them
// since. Pure; any thread.
bool launchBundleTrusted(LaunchBuild build, const std::optional<InstalledFileFacts>& facts);

// The package manager's record of one package's files, as dpkg keeps it
// (/var/lib/dpkg/info/<package>.md5sums): one line per installed file, the
// MD5 of its contents in 32 lower-case hexadecimal digits, two spaces and
// its path without the leading "/". The paths with their digests; nothing
// when any line has another shape or a path comes twice. Pure; any thread.
std::optional<std::map<std::string, std::string>> packageDigestsFrom(std::string_view record);

// Whether the installation holds exactly the package's files as the package
// manager installed them: the executable and every file below the resources
// root are listed in `digests` under their paths, with the digest
// `digestOf` gives for them now, and every listed file below the resources
// root is there. A copy of the installation anywhere else is listed nowhere;
// a file changed, added or removed since the installation fails its digest
// or the count. `digestOf` answers nothing when it cannot read the file.
// Pure apart from `digestOf`; any thread.
bool launchBundleUnchanged(
    const InstalledFileFacts& facts, const std::map<std::string, std::string>& digests,
    const std::function<std::optional<std::string>(const InstalledFileFact&)>& digestOf);

// Whether the running program is the packaged application, for the launch
// route's `signedBundle`: launchBundleTrusted and launchBundleUnchanged for
// this build, the running executable (/proc/self/exe), AppResources::root()
// and the package manager's record of this build's package. Never fails:
// any error reading the file system answers false. Reads every installed
// file once (a few megabytes): call it once at start, off any hot path.
//
// What it cannot prove, unlike a code signature:
// - nothing is signed: the record's digests are MD5 sums that root wrote
//   when it installed the package, and root can rewrite them with the files.
//   Any package that root installed under this name (a locally built one
//   included) counts; the release flag is a compile-time constant anyone
//   building from source can set.
// - ownership is what this process sees: inside a user namespace where the
//   user's own uid is mapped to 0, the user's files look root-owned; bind
//   mounts and overlay file systems can show other files at these paths.
// - the check is a moment in time: a file can change between the check and
//   its use (only by root, given the answer was true), and libraries loaded
//   into the process (LD_PRELOAD, a debugger) are not looked at.
// - a file that is writable through an access control list or a capability
//   but not through its mode bits is not noticed.
bool validSignedLaunchBundle();

}  // namespace norvale
