#pragma once

#include <filesystem>

namespace norvale::files {

// Makes sure `directory` exists, creating each missing component with mode 0700
// (as masked by the umask, which can only narrow it). Components that already
// exist are left as they are; one that exists but is not a directory (after
// following links) fails with FileError(io, ENOTDIR). Any thread.
void ensurePrivateDirectory(const std::filesystem::path& directory);

}  // namespace norvale::files
