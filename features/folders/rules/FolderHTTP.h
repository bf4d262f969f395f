#pragma once

#include <string>
#include <string_view>

namespace norvale {

// Rules of the folder requests and replies exchanged with the service. So
// far: the trim rule of folder names and the check of the fields of a
// folder form before it is saved.
//
// Pure functions; callable from any thread.
class FolderHTTP {
 public:
  FolderHTTP() = delete;

  // `text` without leading and trailing white space, judged scalar by scalar:
  // U+0009 to U+000D, U+0020, U+00A0, U+1680, U+2000 to U+200A, U+2028,
  // U+2029, U+202F, U+205F, U+3000 and U+FEFF. Text that is not well-formed
  // UTF-8 is returned unchanged (and then fails every check that decodes it).
  static std::string trim(std::string_view text);

  // Whether the three fields of a folder form may be saved: a non-empty
  // trimmed name of at most 100 scalars, an icon of at most 100 and a
  // description of at most 2000 (each also within 4 bytes a scalar), no NUL,
  // no control scalar in the trimmed name and the icon, and none in the
  // description but tab, line feed and carriage return. Icon and description
  // are checked untrimmed; both may be empty.
  static bool saveDraft(std::string_view name, std::string_view icon, std::string_view description);
};

}  // namespace norvale
