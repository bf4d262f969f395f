#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/folders/rules/FolderPaneDialog.h"
#include "features/folders/rules/FolderPaneIntent.h"

namespace norvale {

// The dialog's draft as the saves read it.
struct FolderSaveDraft {
  FolderPaneDialog dialog = FolderPaneDialog::none;
  // Moves whenever a dialog opens or closes.
  std::int64_t dialogRevision = 0;
  std::int64_t revision = 0;
  std::string name;
  std::string icon;
  std::string description;
  bool composing = false;
  // Differs from what the dialog's folder holds.
  bool dirty = false;
};

// What saving a dialog's draft asks of the folders pane it belongs to: the
// pane's liveness, its draft and the folder it is on, and its one pending
// change. Main thread only.
class FolderDraftSavesHost {
 public:
  virtual ~FolderDraftSavesHost() = default;

  using json = nlohmann::json;

  // The pane is live, signed in and shown.
  virtual bool active() const = 0;
  // The pane reads what it shows.
  virtual bool loading() const = 0;
  // No change is being sent, is of unknown outcome or was refused as a
  // conflict.
  virtual bool changeIdle() const = 0;
  // The pending change; null when there is none.
  virtual const FolderPaneIntent* pendingChange() const = 0;

  virtual FolderSaveDraft draft() const = 0;
  // The row of the folder the dialog is on: what it holds is what a field
  // is compared with. Null when there is none.
  virtual const json* dialogRow() const = 0;
  // The open folder's row as shown and its record as read; null when
  // none is open.
  virtual const json* openRow() const = 0;
  virtual const json* openRecord() const = 0;
  // The folder a new folder is made in; null for one at the top level.
  virtual const json* createParent() const = 0;

  // The service's change body of `action` on `folder` (none for a
  // create), in space `space`, with the draft's fields.
  virtual json changeBody(const std::string& action, const json* folder,
                          const std::optional<std::string>& space) const = 0;
  // The draft's `field` is being sent; the fields that failed before are
  // forgotten.
  virtual void fieldSaving(const std::string& field) = 0;
  virtual void clearFailedFields() = 0;
  // A save of `total` changes begins.
  virtual void beginProgress(std::int64_t total) = 0;
  // Makes `intent` the pending change and sends it.
  virtual void send(FolderPaneIntent intent) = 0;
  // The pane's line under its dialog.
  virtual void showMessage(std::string message) = 0;
  virtual void publish() = 0;
};

}  // namespace norvale
