#pragma once

#include <stdexcept>
#include <string>

namespace norvale::files {

// The one failure type of the file layer: what went wrong, as a kind callers
// can branch on, plus the errno of the failing call (0 when the refusal was our
// own, e.g. a size limit).
class FileError : public std::runtime_error {
 public:
  enum class Kind {
    notFound,        // ENOENT
    isSymbolicLink,  // the path names a symbolic link where a file was expected
    tooLarge,        // the file is bigger than the caller's limit
    alreadyExists,   // an exclusive create met an existing name
    io,              // everything else, not-a-regular-file included
    permission,      // EACCES, EPERM
  };

  FileError(Kind kind, int errorNumber, const std::string& message);

  // The kind that fits a failed system call's errno.
  static Kind kindForErrno(int errorNumber);

  Kind kind() const { return kind_; }
  int errorNumber() const { return errorNumber_; }

 private:
  Kind kind_;
  int errorNumber_;
};

}  // namespace norvale::files
