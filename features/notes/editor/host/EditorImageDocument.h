#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// The editor document as a new image command sees it, computed afresh on
// every request: which binding holds it, the revisions it stands at, its
// kind and whether native code may change it now. A value.
struct EditorImageDocument {
  std::string session;
  std::string handle;
  std::string nonce;
  std::int64_t revision = 0;
  std::int64_t localRevision = 0;
  // The note's "kind" as the service sent it.
  std::string kind;
  bool editable = false;
  // The note was bound read-only.
  bool readOnly = false;
};

}  // namespace norvale
