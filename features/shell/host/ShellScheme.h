#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/web/FixedFileScheme.h"

namespace norvale {

// The private URL scheme of the shell page: "index.html" (text/html) and
// "shell.css" (text/css) of `root`, for exactly the two URLs the shell URL
// test accepts as resources. The page's script is never served: it arrives
// only as the injected user script.
class ShellScheme : public FixedFileScheme {
 public:
  static constexpr char kScheme[] = "norvale-jp-shell";
  // Files larger than this are refused rather than read.
  static constexpr std::size_t kFileLimit = 4 * 1024 * 1024;

  explicit ShellScheme(std::filesystem::path root);
};

}  // namespace norvale
