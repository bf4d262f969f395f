#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/folders/rules/FolderPaneChangeKind.h"

namespace norvale {

// What moving the open folder asks of the folders pane it belongs to: the
// pane's liveness and dialog, its one pending change, and the folder it has
// open. Main thread only.
class FolderMoveHost {
 public:
  virtual ~FolderMoveHost() = default;

  using json = nlohmann::json;

  // The pane is live, signed in and shown.
  virtual bool active() const = 0;
  // The pane's epoch: a read begun under another one is stale.
  virtual std::int64_t epoch() const = 0;
  // The move's dialog is open, and the revision that moves whenever a
  // dialog opens or closes.
  virtual bool moveDialogOpen() const = 0;
  virtual std::int64_t dialogRevision() const = 0;

  // No change is being sent, is of unknown outcome or was refused as a
  // conflict.
  virtual bool changeIdle() const = 0;
  // A change is pending.
  virtual bool changePending() const = 0;
  // The pane reads what it shows.
  virtual bool loading() const = 0;
  // The MOVE change body for folder record `record`.
  virtual json moveBody(const json& record) const = 0;
  // Makes `kind` the pending change and sends it.
  virtual void send(std::string path, json body, FolderPaneChangeKind kind, bool close) = 0;
  // The pending change ended as accepted and shown.
  virtual void finishChange() = 0;
  virtual void publish() = 0;

  // The folder the pane has open: its id, its record and its row as
  // shown; null when there is none.
  virtual std::optional<std::string> openFolder() const = 0;
  virtual const json* openRecord() const = 0;
  virtual const json* openRow() const = 0;
  // The user's own private space, when the open folder lies in it.
  virtual std::optional<std::string> ownSpace() const = 0;
};

}  // namespace norvale
