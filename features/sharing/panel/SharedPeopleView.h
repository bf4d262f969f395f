#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "features/sharing/panel/SharedPeopleActions.h"
#include "features/sharing/rules/PublicLinkSnapshot.h"
#include "features/sharing/rules/SharedGrant.h"
#include "features/sharing/rules/SharingSnapshot.h"
#include "platform/ui/SharingPanelControls.h"

namespace norvale {

// The content of the note sharing panel: fills the panel's controls from
// the two coordinators' snapshots and reports what the user does to its
// SharedPeopleActions. It holds no sharing logic; its only state of its own is
// the user's unsaved choice (the selected person's role and capabilities,
// the link audience in the pop-up), kept across renders while the selection
// (person, grant id, version, state) or the link state stays the same.
//
// Main thread only. While it renders, the changes rendering causes in the
// controls never reach the callbacks. Callbacks are called synchronously
// and may re-enter render(). The controls and the actions must outlive the
// view.
class SharedPeopleView final : private SharingPanelControls::Listener {
 public:
  static constexpr const char* kNobodySelected = "共有する相手を選んでください";

  SharedPeopleView(SharingPanelControls& controls, SharedPeopleActions& actions);
  ~SharedPeopleView() override;
  SharedPeopleView(const SharedPeopleView&) = delete;
  SharedPeopleView& operator=(const SharedPeopleView&) = delete;

  void render(const SharingSnapshot& snapshot);
  void renderPublic(const PublicLinkSnapshot& snapshot);

  // The shortest tail (8 characters or more) of the id without hyphens that
  // no other listed person's shares.
  static std::string reference(const std::string& id, const std::vector<SharedPerson>& people);
  // The trimmed label; "名前未設定" when that is empty or a UUID.
  static std::string displayName(const std::string& label);
  // id|grant id|grant version|grant state ("id||-1|" without a grant).
  static std::string selectionIdentity(const SharedPerson& person);

  bool rendering() const { return rendering_; }

 private:
  // SharingPanelControls::Listener.
  void controlChanged(SharingControl control) override;
  bool rowSelectionMayChange() override;
  void rowSelectionChanged() override;

  const SharedPerson* selectedPerson() const;
  void searchEdited();
  // Hands `text` to onSearch, remembered as searched unless refused.
  void offerSearch(const std::string& text);
  void optionChanged(SharingControl control);
  void savePressed();
  void revokePressed();
  PublicLinkAudience selectedPublicAudience() const;
  bool publicEnabled(SharingControl control) const;
  void updatePublicControls();
  void publicPressed(SharingControl control);

  SharingPanelControls& controls_;
  SharedPeopleActions& actions_;
  std::optional<SharingSnapshot> snapshot_;
  bool rendering_ = false;
  std::optional<std::string> draftIdentity_;
  SharingCapabilities draftCapabilities_;
  // The text last handed to onSearch (the coordinator starts with "").
  std::string searched_;
  PublicLinkSnapshot publicSnapshot_;
  std::optional<std::string> publicIdentity_;
};

}  // namespace norvale
