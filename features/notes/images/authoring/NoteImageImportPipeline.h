#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/notes/images/authoring/NoteImageAuthoringContext.h"

namespace norvale {

class NativeNoteImageCancellation;
class NoteImageAuthoring;
class NoteImageStagingIO;
struct NoteImageAuthoringSource;

// The body of one admitted image command: which note the image belongs to
// (asked of the service), an unfinished image of that note offered first,
// the new image picked, validated and staged durably before anything is
// sent, the three attachment requests, and one COMMAND_RESULT. Every failure
// answers the command once, while it is still this command's and current;
// the end of the run clears the authoring's flight when it is still its own.
// Runs on the main thread as the authoring's task.
class NoteImageImportPipeline {
 public:
  struct Job {
    std::string flight;
    std::shared_ptr<const NoteImageAuthoringSource> source;
    NoteImageAuthoringContext context;
    std::shared_ptr<NoteImageStagingIO> disk;
    std::shared_ptr<const NativeNoteImageCancellation> cancellation;
    std::string name;
    std::optional<std::filesystem::path> file;
    std::string message;
    std::int64_t selection = 0;
  };

  static Task<void> run(NoteImageAuthoring& authoring, Job job);
};

}  // namespace norvale
