#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/folders/files/FolderFilesPayloads.h"

namespace norvale {

class APIClient;
class FolderEnvironment;
class FolderFilesCoordinator;
class FolderPaneCoordinator;
struct FolderFilesPlatform;

// The documents tab of the folder the folders pane has open: keeps one
// documents coordinator bound to that folder for the signed-in client,
// user and workspace (a new one whenever any of them or the folder
// changes; the old one kept only while it has a write pending and no folder
// is open), gives it its authorisation and its four routes (service calls
// through the folder operation arbiter, the attachment upload, the file
// chooser and the download), and hands it the shell's FILES_* commands.
//
// Main thread only; owned by the folder owner, whose environment it
// borrows. Its closures hold the environment, the client and the pane weakly.
class FolderFilesOwner {
 public:
  FolderFilesOwner(FolderEnvironment& environment, std::shared_ptr<FolderFilesPlatform> platform);
  ~FolderFilesOwner();
  FolderFilesOwner(const FolderFilesOwner&) = delete;
  FolderFilesOwner& operator=(const FolderFilesOwner&) = delete;

  // After every change of the pane (none: the pane was dropped). `paneSerial`
  // names the pane object, so that a new pane is a new binding.
  void synchronize(const std::shared_ptr<APIClient>& client, FolderPaneCoordinator* pane,
                   std::uint64_t paneSerial);
  // The folders screen was left; the next synchronisation that finds the
  // coordinator's folder shown again shows it again.
  void hide();

  // The shell's commands of the documents tab, while the folders screen
  // shows the coordinator's folder.
  void handle(const std::string& action, const FolderFilesCommand& command);
  void handleText(const FolderFilesTextPayload& draft, bool close);

  // A document a chat answer cites, opened in the 資料 tab while `folder`
  // is the one the folders screen shows.
  bool openCitedDocument(const std::string& folder, const std::string& document);

  bool present() const;
  bool canLeave() const;
  void departureBlocked();
  bool hasModal() const;
  std::optional<bool> hasAvailableSources() const;
  // The documents chosen for the chat, while the coordinator is bound to
  // `folder`; empty otherwise.
  std::vector<std::string> documentSelection(const std::string& folder) const;
  std::optional<nlohmann::json> snapshot() const;
  // The same slot, kept while the coordinator's number stands, for a folders
  // screen that shows it (`shown`); none otherwise. Building and checking it
  // is most of what a publication of an idle folder costs.
  const std::optional<nlohmann::json>& keptSnapshot(bool shown);
  // The kept slot's own number: moves with each slot that differs.
  std::uint64_t keptSnapshotGeneration() const;
  std::uint64_t snapshotBuildsForTesting() const;
  // The coordinator, while the folders screen shows its folder; none
  // otherwise.
  FolderFilesCoordinator* shown() const { return routed(); }
  FolderFilesCoordinator* coordinatorForTesting() const { return coordinator_.get(); }

 private:
  void drop();
  // The coordinator, when the folders screen shows its folder.
  FolderFilesCoordinator* routed() const;

  struct KeptSnapshot;
  // What one coordinator asks of the application.
  class CoordinatorHost;

  FolderEnvironment& environment_;
  std::shared_ptr<FolderFilesPlatform> platform_;
  std::unique_ptr<KeptSnapshot> kept_;
  std::shared_ptr<FolderFilesCoordinator> coordinator_;
  std::string binding_;
  FolderPaneCoordinator* pane_ = nullptr;
  bool hidden_ = false;
};

}  // namespace norvale
