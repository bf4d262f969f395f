/*
 * Ties a uniquely named directory to the lifetime of one object.
 */
#include "base/files/TemporaryDirectoryForTesting.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace norvale::files {

TemporaryDirectoryForTesting::TemporaryDirectoryForTesting() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvale-files-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TemporaryDirectoryForTesting::~TemporaryDirectoryForTesting() {
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace norvale::files
