#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/async/Task.h"

namespace norvale {

// The desktop's "open" dialog for choosing existing files, modal to the main
// window. Main thread only.
class FileChooser {
 public:
  // One entry of the dialog's type menu: its label and the name patterns it
  // lets through ("*.pdf"). Patterns match in the letter case given and in
  // its upper-case form, so "*.pdf" also lets "REPORT.PDF" through.
  struct Filter {
    std::string name;
    std::vector<std::string> patterns;
  };
  struct Request {
    std::string title;
    std::string acceptLabel;
    std::string cancelLabel;
    bool multiple = false;
    // Empty: every file.
    std::vector<Filter> filters;
  };

  virtual ~FileChooser() = default;

  // The chosen files as absolute paths in the dialog's order; none when the
  // user cancelled. Directories are never returned. Cancelling the awaiting
  // task closes the dialog as a cancel would.
  virtual Task<std::vector<std::filesystem::path>> choose(Request request) = 0;
};

}  // namespace norvale
