#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/notes/images/authoring/NoteImagePasteboard.h"
#include "features/notes/images/authoring/NoteImageStagingIO.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"

namespace norvale {

class NativeNoteImageCancellation;
class NoteImageAuthoring;
class NoteImageStagingIO;
struct NoteImageAuthoringSource;

// Carries one image from the user to a completed attachment: pick() gets the
// bytes a command names (the clipboard's image, or the dropped file), and
// complete() drives a staged record from whatever state it was left in
// through begin, content and complete and the verified metadata read. Each
// request's in-doubt state is written to disk before the request leaves and
// its receipt after the reply, so a later call resumes with the same
// idempotency key. A reply that arrives after the command stopped belonging
// to the document on screen is dropped (`stale`). Main thread.
class NoteImageAttachmentUpload {
 public:
  struct Binding {
    NoteImageAuthoring& authoring;
    std::shared_ptr<const NoteImageAuthoringSource> source;
    std::string identity;
    std::shared_ptr<NoteImageStagingIO> disk;
    std::shared_ptr<const NativeNoteImageCancellation> cancellation;
  };

  static Task<PastedImage> pick(Binding binding, std::string name,
                                std::optional<std::filesystem::path> file);
  static Task<NoteImageStagingRecord> complete(Binding binding, NoteImageStagingRecord record);
  // GET the service's verified metadata of the record's completed attachment.
  static Task<nlohmann::json> metadata(Binding binding, NoteImageStagingRecord record);

 private:
  static void requireCurrent(const Binding& binding);
  // Changes `record` and writes the result in its place on the disk's
  // worker, then keeps it in the table, each only while the command is
  // still current; the result.
  static Task<NoteImageStagingRecord> advance(const Binding& binding,
                                              const NoteImageStagingRecord& record,
                                              NoteImageStagingIO::Change change);
};

}  // namespace norvale
