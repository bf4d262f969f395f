#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/bridge/ShellPayload.h"
#include "base/check/WeakPtr.h"
#include "features/home/flows/DispatchContext.h"
#include "features/home/glue/NoteSelectionPanelOpening.h"

namespace norvale {

class HomeChat;
class HomeNoteSelection;
struct HomeState;
class NoteFolderActionEnvironment;
class NoteSelectionPanelOpeningEnvironment;
class NoteFolderPanelCoordinator;

// The panel that puts the selected notes into a folder: an existing one
// picked from the user's folders, or one it creates under a typed name in
// the user's private space. It opens as the other panels over selected
// notes do (the shared opening, settlement and guarded service calls; the
// container paths go with the management-v3 projection), hands the open
// panel its own commands, tells the folder tree of a folder it created, and
// refreshes the list and selection when it closes after a change.
//
// Main thread only. A coordinator that asks to close from inside one of its
// own calls is released on a later turn of the main loop.
class NoteFolderAction {
 public:
  // `opening` goes to the opening it shares with the other panels.
  // `home` is the owner's state, which outlives this panel.
  NoteFolderAction(HomeState& home, NoteSelectionPanelOpeningEnvironment& opening,
                   std::unique_ptr<NoteFolderActionEnvironment> environment,
                   HomeNoteSelection& selection, HomeChat& chat);
  ~NoteFolderAction();
  NoteFolderAction(const NoteFolderAction&) = delete;
  NoteFolderAction& operator=(const NoteFolderAction&) = delete;

  // "ADD_SELECTED_TO_FOLDER" (create false) or "CREATE_SELECTED_FOLDER"
  // (create true), with the selection's epoch and revision.
  void open(const EpochRevisionPayload& selection, bool create);
  DispatchContext::Panel panel();
  std::optional<nlohmann::json> snapshot() const;
  void departureBlocked();
  // Drops the panel; nothing it started is sent afterwards.
  void invalidate();

 private:
  using Context = NoteSelectionPanelOpening::Context;

  void commit(std::vector<std::string> notes, const Context& context, bool create);
  bool authorized(const Context& context) const;
  bool sendable(const Context& context, bool read) const;
  void close(const NoteFolderPanelCoordinator* coordinator);

  HomeState& home_;
  std::unique_ptr<NoteFolderActionEnvironment> environment_;
  HomeNoteSelection& selection_;
  std::unique_ptr<NoteFolderPanelCoordinator> coordinator_;
  std::optional<std::string> owner_;
  bool changed_ = false;
  std::vector<std::unique_ptr<NoteFolderPanelCoordinator>> retired_;
  // Goes first after the factory, ending the openings under way.
  NoteSelectionPanelOpening opening_;
  WeakPtrFactory<NoteFolderAction> weak_{this};
};

}  // namespace norvale
