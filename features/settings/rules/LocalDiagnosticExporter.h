#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace norvale {

class LocalDiagnosticReport;

// Writes one diagnostic report file into "<home>/<downloads>/Quorel
// Diagnostics", refusing anything it did not create itself: every folder is
// opened relative to its parent without following links and must belong to
// this user ("Quorel Diagnostics" with mode exactly 0700); the file is written
// under a temporary name, flushed, and moved to its final name without
// replacing anything, and removed again on failure only while it is still the
// same file. A name collision fails rather than overwrite.
//
// Throws LocalDiagnosticExportFailure. Synchronous (the file is small); any
// thread.
class LocalDiagnosticExporter {
 public:
  static constexpr char folderName[] = "Quorel Diagnostics";

  // `home` is resolved to its real path first (a home under a linked /home is
  // fine); `downloads` is one folder name inside it.
  LocalDiagnosticExporter(std::string home, std::string downloads);

  // The download folder's name under home from the text of the desktop's
  // user-dirs.dirs: its XDG_DOWNLOAD_DIR when that names one folder directly
  // under $HOME, else "Downloads".
  static std::string downloadsFolderName(std::string_view userDirs);

  // "Quorel-diagnostics-<new lower-case UUID>.json" unless replaced.
  std::function<std::string()> basename;

  // The saved file's path.
  std::filesystem::path save(const LocalDiagnosticReport& report) const;

 private:
  std::string home_;
  std::string downloads_;
};

}  // namespace norvale
