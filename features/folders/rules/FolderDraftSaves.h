#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace norvale {

class FolderDraftSavesHost;

// Turns a dialog's draft into the pane's pending change: a new folder (at
// the top level through the user's personal space, or inside a folder), a
// rename, and the settings save. A draft the service would refuse is not
// sent: a name must trim to 1 to 100 scalars, at most 400 bytes, without a
// control scalar, and a folder is renamed only where the user may. The
// settings save is planned once: a changed name goes first, the icon and
// description follow in a second change once the rename is in, and only
// while the draft is still what was planned. Only the fields that differ
// from the folder's are sent; an unchanged one goes as null.
//
// Main thread only; it sends through the host, synchronously.
class FolderDraftSaves {
 public:
  using json = nlohmann::json;

  // What a settings save set out to send.
  struct Plan {
    std::int64_t revision = 0;
    std::int64_t dialogRevision = 0;
    std::string name;
    std::string icon;
    std::string description;
    bool rename = false;
    bool metadata = false;
  };

  FolderDraftSaves(std::string workspace, FolderDraftSavesHost& host);
  FolderDraftSaves(const FolderDraftSaves&) = delete;
  FolderDraftSaves& operator=(const FolderDraftSaves&) = delete;

  // Saves the create or rename dialog's draft, or says in the pane why it
  // cannot.
  void saveDialog();
  // The settings dialog's draft may be saved now.
  bool settingsCanSave() const;
  // Plans and begins the settings save; only publishes when it may not.
  void saveSettings();
  // After the settings' rename was accepted: sends the planned icon and
  // description; false when there is nothing (left) to send.
  bool continueWithMetadata();
  // The field values being saved: the plan's, or those of the pending
  // change.
  std::map<std::string, std::string> plannedValues() const;
  const std::optional<Plan>& plan() const { return plan_; }
  void dropPlan() { plan_.reset(); }

 private:
  void sendMetadata(const Plan& plan, const json& record);
  std::string confirmed(const std::string& field) const;

  const std::string workspace_;
  FolderDraftSavesHost& host_;
  std::optional<Plan> plan_;
};

}  // namespace norvale
