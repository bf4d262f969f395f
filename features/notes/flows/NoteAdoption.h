#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace norvale {

class APIClient;

// A note installed in the editor, for the meeting's recording flow: the
// flow is prepared, told of a saved summary or of the RAW note's content,
// and its summary variants and details are refreshed.
struct NoteAdoption {
  std::shared_ptr<APIClient> client;
  std::string meetingID;
  std::string workspace;
  std::int64_t generation = 0;
  std::string kind;         // "RAW" or "ENHANCED"
  bool meaningful = false;  // the document holds meaningful content
  bool revealSummary = false;
};

}  // namespace norvale
