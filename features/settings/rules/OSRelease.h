#pragma once

#include <filesystem>
#include <string>

namespace norvale {

// The running system's release as os-release(5) describes it: the file
// /etc/os-release, which most distributions make a link to
// /usr/lib/os-release, and that one only when the first is missing. The
// files are read bounded (64 KiB) and only VERSION_ID is taken from them.
// Any thread; nothing is thrown.
class OSRelease {
 public:
  // VERSION_ID without its quotes ("12", "22.04"); empty when the file in
  // force cannot be read or names none.
  static std::string versionID(const std::filesystem::path& primary = "/etc/os-release",
                               const std::filesystem::path& fallback = "/usr/lib/os-release");
  // VERSION_ID of an os-release text; empty when it names none.
  static std::string versionIDOf(const std::string& text);
};

}  // namespace norvale
