#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/check/WeakPtr.h"
#include "features/notes/editor/host/NoteImageAuthoringPort.h"
#include "features/notes/images/authoring/NoteImageAuthoringHost.h"

namespace norvale {

class EditorNoteEnvironment;
class Clipboard;
class EditorHost;
class Executor;
class NoteImageAuthoring;
class NoteImageStagingKeys;
class SerialQueue;

// The note editor's image authoring in the application: the page's image
// commands and the note saves reach one NoteImageAuthoring, configured for
// the note the editor shows whenever a command finds it configured for
// another (a new client, account, note, kind or editor binding). Staging
// lies under the application's data folder, one disk worker per
// installation base for the whole application. Made once per editor host and
// owned by it; it serves as the host of the image authoring it owns, which
// therefore never outlives it. Main thread.
class EditorNoteImageAuthoring final : public NoteImageAuthoringPort,
                                       private NoteImageAuthoringHost {
 public:
  // The disk workers by installation base: two disks over one base would
  // meet the store's process-wide lock. Owned with what the hosts share, so
  // the workers' threads are joined while the application is torn down,
  // never by the exit's static destructors.
  struct DiskWorkers {
    std::map<std::filesystem::path, std::shared_ptr<SerialQueue>> byInstallation;
  };

  // What every editor host's image authoring shares.
  struct Shared {
    Executor* main = nullptr;
    Clipboard* clipboard = nullptr;
    // The application's data folder ($XDG_DATA_HOME/<application>), or none
    // when it cannot be named: image commands are then refused.
    std::optional<std::filesystem::path> anchor;
    // The staging keys in the keyring that never prompts.
    std::shared_ptr<NoteImageStagingKeys> keys;
    std::shared_ptr<DiskWorkers> workers = std::make_shared<DiskWorkers>();
  };

  // The maker of a host's image authoring for EditorHostFactory::Parts,
  // over the environment's services; every host's authoring shares it.
  static std::function<std::unique_ptr<NoteImageAuthoringPort>(EditorHost&)> maker(
      std::shared_ptr<EditorNoteEnvironment> environment);

  EditorNoteImageAuthoring(std::shared_ptr<EditorNoteEnvironment> environment, EditorHost& host,
                           std::shared_ptr<const Shared> shared);
  ~EditorNoteImageAuthoring() override;

  std::optional<std::string> operation(std::string_view placementKey) const override;
  Task<void> prepare(const NoteSaveEnvelope& envelope) override;
  Task<void> acknowledge(const nlohmann::json& reply, const NoteSaveEnvelope& envelope) override;
  void applied(const NoteSaveEnvelope& envelope) override;
  void retire() override;
  bool receiveCommand(const std::string& messageID, const nlohmann::json& payload,
                      bool duplicate) override;
  bool busy() const override;
  bool receiveImport(const std::string& messageID, const nlohmann::json& payload,
                     const std::string& fileURL) override;
  bool canDrop() override;

 private:
  // --- NoteImageAuthoringHost: the editor host and the note it shows ---
  std::optional<NoteImageAuthoringContext> authoringContext() override;
  std::shared_ptr<NoteImagePendingPrompt> pendingImagePrompt() override;
  void sendAuthoringFrame(const std::string& type, const nlohmann::json& payload) override;
  void authoringStatus(const std::string& text) override;
  Task<bool> restorePlacement(NoteImageStagingRecord record) override;

  // Configures the authoring for the note on screen unless it already is.
  void follow();

  std::shared_ptr<EditorNoteEnvironment> environment_;
  // The host owns this object.
  EditorHost& host_;
  std::shared_ptr<const Shared> shared_;
  std::unique_ptr<NoteImageAuthoring> authoring_;
  std::string configuredFor_;
  // The environment the authoring was last configured for.
  WeakPtr<EditorNoteEnvironment> weak_;
};

}  // namespace norvale
