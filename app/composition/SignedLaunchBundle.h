#pragma once

#include <optional>

namespace norvale {

struct InstalledFileFacts;

// Which kind of build this program is: only a packaged release build (the
// CMake option NORVALE_PACKAGED_RELEASE, off in development and CI builds)
// can ever count as the signed, packaged application.
enum class LaunchBuild { development, packagedRelease };

// The kind of this build, fixed at compile time.
LaunchBuild currentLaunchBuild();

// The decision, from facts alone: true only for a packaged release build
// whose facts were read completely and show that
// - the executable is a regular file and the resources root a directory;
// - the executable, the resources root, everything below it and every
//   directory enclosing any of them up to "/" are owned by root (uid 0) and
//   writable by neither group nor others, and none of them is a link or a
//   special file;
// - the enclosing directories are all there: each path's parent chain up to
//   "/" is among the facts.
// So nobody but root could have put these files in place or changed them
// since. Pure; any thread.
bool launchBundleTrusted(LaunchBuild build, const std::optional<InstalledFileFacts>& facts);

// Whether the running program is the packaged application, for the launch
// route's `signedBundle`: launchBundleTrusted for this build, the running
// executable (/proc/self/exe) and AppResources::root(). Never fails: any
// error reading the file system answers false. Reads the file system (a
// few hundred stat calls at most); call it once at start, off no hot path.
//
// What it cannot prove, unlike a code signature:
// - nothing is signed: the files' contents are not checked at all, only who
//   could have written them. Any copy that root installed (a locally built
//   tree, another package, a tarball unpacked by an administrator) counts;
//   the release flag is a compile-time constant anyone building from source
//   can set.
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
