#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/TaskScope.h"
#include "features/notes/images/authoring/NoteImageAuthoringContext.h"
#include "features/notes/images/authoring/NoteImageAuthoringHost.h"
#include "features/notes/images/authoring/NoteImageAuthoringSource.h"
#include "features/notes/images/authoring/NoteImageImportMedia.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"

namespace norvale {

class Executor;
class NativeNoteImageCancellation;
class NativeNoteImageFailure;
class NoteImagePasteboard;
class NoteImagePendingPrompt;
class NoteImageStagingIO;
class NoteSaveEnvelope;

// Adds new images to the note open in the editor: the editor's desk for the
// page's image commands (a paste, an import of a dropped file). It refuses
// malformed commands (by throwing a BridgeFailure), answers a repeated one
// from memory, lets one command run at a time as a task (the import
// pipeline), and answers each command once with a COMMAND_RESULT. The images
// it staged stay in `records` until a note save places them.
//
// Configured by the editor host for each adopted note and editor session;
// retire() ends the command in flight as cancelled, reset() also forgets the
// configuration and every table. Main thread only; the task it runs belongs
// to it and dies with it.
class NoteImageAuthoring {
 public:
  using DiskFactory =
      std::function<std::shared_ptr<NoteImageStagingIO>(const std::filesystem::path&)>;

  // What the commands need beside the configuration.
  struct Services {
    std::shared_ptr<NoteImagePasteboard> pasteboard;
    NoteImageImportMedia::HeaderReader header;
    std::function<std::int64_t()> wallMilliseconds;
  };

  NoteImageAuthoring(Executor& mainExecutor, DiskFactory diskFactory, Services services);
  ~NoteImageAuthoring();
  NoteImageAuthoring(const NoteImageAuthoring&) = delete;
  NoteImageAuthoring& operator=(const NoteImageAuthoring&) = delete;

  // reset(), then this source, its disk and `host`, which must outlive
  // this object (its owner serves as the host). reset() lets go of it.
  void configure(std::shared_ptr<const NoteImageAuthoringSource> source,
                 NoteImageAuthoringHost& host);

  // One image command: a COMMAND frame of "REQUEST_IMAGE_PASTE" or
  // "REQUEST_IMAGE_IMPORT" (`duplicate` as the frame validator saw it), or a
  // drop with the dropped file. Throws BridgeFailure badSequence for a known
  // id with another payload, badFrame for a malformed new one.
  void receive(const std::string& message, const nlohmann::json& payload, bool duplicate,
               std::optional<std::filesystem::path> file);

  bool canDrop() const;
  bool busy() const { return flight_.has_value(); }
  void retire();
  void reset();

  // Note saves: the placements of staged images the save inserts (see
  // NoteImagePlacement).
  std::optional<std::string> operation(const std::string& placementKey) const;
  Task<void> prepare(const NoteSaveEnvelope& envelope);
  Task<void> acknowledge(const nlohmann::json& reply, const NoteSaveEnvelope& envelope);
  void applied(const NoteSaveEnvelope& envelope);

  const std::map<std::string, NoteImageStagingRecord>& records() const { return records_; }
  const std::map<std::string, nlohmann::json>& commandResults() const { return commandResults_; }

 private:
  friend class NoteImageImportPipeline;
  friend class NoteImageAttachmentUpload;
  friend class NoteImagePlacement;

  struct Command {
    std::string message;
    std::string name;
    std::int64_t selection = 0;
  };

  // The command still belongs to the document and note on screen.
  bool current(const std::shared_ptr<const NoteImageAuthoringSource>& source,
               const std::string& ownerKey,
               const std::shared_ptr<const NativeNoteImageCancellation>& cancellation) const;
  void commandResult(const std::string& message, const std::string& name, std::int64_t selection,
                     const std::optional<nlohmann::json>& attachment,
                     const std::optional<NativeNoteImageFailure>& failure);
  // The owner key of the editor document a save belongs to, when this
  // object is configured for it.
  std::optional<std::string> saveOwner(const NoteSaveEnvelope& envelope) const;
  static Task<void> retire(NoteImageAuthoring& authoring,
                           std::shared_ptr<const NoteImageAuthoringSource> source,
                           std::string owner, NoteImageStagingRecord record, std::string editID,
                           std::string requestData, std::shared_ptr<NoteImageStagingIO> disk,
                           std::shared_ptr<const NativeNoteImageCancellation> token);
  // The host's document while configured, else none.
  std::optional<NoteImageAuthoringContext> context() const;
  void send(const std::string& type, const nlohmann::json& payload) const;
  void showStatus(const std::string& text) const;
  // Any failure as the image failure its command is answered with.
  static NativeNoteImageFailure failureOf(const std::exception_ptr& error);

  DiskFactory diskFactory_;
  Services services_;
  std::shared_ptr<const NoteImageAuthoringSource> source_;
  std::shared_ptr<NoteImageStagingIO> disk_;
  // The host while configured; none before and after.
  NoteImageAuthoringHost* host_ = nullptr;
  std::map<std::string, NoteImageStagingRecord> records_;
  std::map<std::string, std::string> commandHashes_;
  std::map<std::string, nlohmann::json> commandResults_;
  std::shared_ptr<NativeNoteImageCancellation> cancellation_;
  std::optional<std::string> flight_;
  std::optional<Command> command_;
  TaskHandle task_;
  TaskScope scope_;
};

}  // namespace norvale
