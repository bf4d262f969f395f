#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "features/folders/files/FolderFilesPickedSource.h"
#include "features/folders/files/FolderFilesRequest.h"

namespace norvale {

// What the documents tab of one open folder asks of the application: whether
// it still belongs to the current session, workspace and open folder, the
// service, the file chooser, the upload and the download, and who hears of
// what it did. The coordinator owns its host; a host that reaches things
// the coordinator may outlive checks them itself. Main thread only.
class FolderFilesHost {
 public:
  virtual ~FolderFilesHost() = default;

  // Asked before every effect; false once the coordinator no longer
  // belongs to the current session, workspace and open folder.
  virtual bool authorized() const = 0;
  // The reply's JSON object; HTTPFailure for refusals, other errors for
  // transport failures.
  virtual Task<nlohmann::json> call(FolderFilesRequest request) = 0;
  // PUT of an attachment's bytes under the key; the reply's object.
  virtual Task<nlohmann::json> upload(std::string attachment,
                                      std::shared_ptr<const std::string> bytes,
                                      std::string key) = 0;
  // The files the user chose; empty when they chose none.
  virtual Task<std::vector<FolderFilesPickedSource>> pick() = 0;
  // Saves an available file where the user chooses: true when written,
  // false when they declined. `current` says whether it is still wanted.
  virtual Task<bool> download(nlohmann::json record, std::function<bool()> current) = 0;

  // The slot moved. Runs inside the change that causes it and must not
  // destroy the coordinator.
  virtual void filesChanged() = 0;
  // The service refused the folder: its documents are gone from the tab.
  // The same rule as filesChanged.
  virtual void accessDenied() = 0;
  // A write was refused because the folder's version it named is old: the
  // application reads the folder again and update() brings the new one.
  virtual void folderVersionStale() = 0;
};

}  // namespace norvale
