#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/shell/rules/SummaryMenuOpeningModality.h"
#include "features/summaries/flows/SummaryFlows.h"
#include "features/summaries/rules/NoteSummaryVariantSwitch.h"
#include "features/summaries/rules/NoteSummaryVariants.h"
#include "features/summaries/rules/SummaryVariantsMenu.h"

namespace norvale {

class SummaryVariantsEnvironment;
class ShellCommand;
class SummaryMenuAnchor;
class SummaryMenuHost;

// The open note's summary variants and their menu: reads the variants of
// the note's meeting from the service, keeps them with the menu's revision
// and the last read's failure, opens the shell's summary menu popup on the
// page's "OPEN_SUMMARY_MENU", pushes it a fresh "summaryMenu" slot when
// something it shows changed, hands a choice on to a generation with that
// template or to the switch to a saved variant (SummaryVariantSwitchRun),
// and tells the shell page when the menu closed.
//
// The variants are read whether or not the note's recording coordinator
// exists yet (it exists only once the recording panel was opened); a
// coordinator that exists contributes its generation state to the menu.
//
// Main thread only. Reads and popups hold the owner and its environment
// weakly; a read's result counts only while its read id is the current one
// and the note, session and shell are those it started under. Service text
// (template names) reaches the page only as text.
class SummaryVariantsOwner final : public SummaryFlows {
 public:
  // Builds the popup over the main window's shell page; throws when it
  // cannot be shown there.
  using MenuFactory = std::function<std::unique_ptr<SummaryMenuHost>(
      const SummaryMenuAnchor& anchor, const nlohmann::json& state,
      SummaryMenuOpeningModality modality, std::function<bool()> isCurrent)>;

  SummaryVariantsOwner(std::unique_ptr<SummaryVariantsEnvironment> environment,
                       MenuFactory makeMenu);
  ~SummaryVariantsOwner() override;
  SummaryVariantsOwner(const SummaryVariantsOwner&) = delete;
  SummaryVariantsOwner& operator=(const SummaryVariantsOwner&) = delete;

  // SummaryFlows
  void updateSummaryMenuProjection() override;
  void closeSummaryMenu(bool restoreFocus) override;
  bool summaryMenuShown() const override { return menu_ != nullptr; }
  void closeStaleSummaryMenu() override;
  void showSummaryMenu(const OpenSummaryMenuPayload& payload) override;
  void refreshSummaryVariants(bool replaceInFlight) override;
  bool summaryVariantSwitchPending() const override { return pendingSwitch_.has_value(); }
  void clearSummaryVariants() override;

  // The note's variants may be read and shown: a managed meeting whose
  // rights grant transcript and raw reading and note editing.
  bool canUseSummaryVariants() const;
  // The note may be switched to another variant now.
  bool canSwitchSummaryVariant() const;
  // `state` with the "summaryMenu" slot set.
  nlohmann::json summaryMenuState(const nlohmann::json& state) const;
  // A template chosen in the menu ("SELECT_NOTE_SUMMARY_TEMPLATE").
  void chooseSummaryVariant(const SelectNoteSummaryTemplatePayload& chosen);

  // The switch whose select may have reached the service; the switch run
  // writes and clears it.
  std::optional<NoteSummaryVariantSwitch>& pendingSwitch() { return pendingSwitch_; }
  const std::optional<NoteSummaryVariants>& variantsForTesting() const { return variants_; }
  std::int64_t revisionForTesting() const { return revision_; }
  const std::string& errorForTesting() const { return error_; }
  SummaryMenuHost* menuForTesting() const { return menu_.get(); }

 private:
  struct Opening;

  SummaryVariantsMenu::Facts facts() const;
  bool readCurrent(const std::string& readID, const std::string& meetingID, std::int64_t generation,
                   std::uint64_t client) const;
  void finishRead(const std::string& readID);
  void failRead(std::string message);
  bool menuCurrent(const Opening& opening) const;
  void installHandlers(SummaryMenuHost& host, std::shared_ptr<Opening> opening);
  void tellPageClosed(const Opening& opening, bool restoreFocus);
  // Destroys a popup on a later turn: it may be inside its own callback.
  void retire(std::unique_ptr<SummaryMenuHost> host);

  std::unique_ptr<SummaryVariantsEnvironment> environment_;
  MenuFactory makeMenu_;
  std::unique_ptr<SummaryMenuHost> menu_;
  std::shared_ptr<Opening> opening_;
  std::optional<NoteSummaryVariants> variants_;
  // The meeting the variants (or the read in flight) belong to.
  std::string variantsMeeting_;
  std::optional<std::string> readID_;
  std::int64_t revision_ = 0;
  std::string error_;
  std::optional<std::string> lastProjection_;
  std::optional<NoteSummaryVariantSwitch> pendingSwitch_;
  // Reads, switches and popups hold the owner through these; last member.
  WeakPtrFactory<SummaryVariantsOwner> weakFactory_{this};
};

}  // namespace norvale
