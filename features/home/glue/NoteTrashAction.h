#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bridge/ShellPayload.h"
#include "base/check/WeakPtr.h"
#include "features/home/flows/DispatchContext.h"
#include "features/home/glue/NoteSelectionPanelOpening.h"
#include "features/home/rules/SelectedNoteSelection.h"
#include "features/session/rules/NativeSessionLifetime.h"

namespace norvale {

class APIClient;
class HomeChat;
class HomeNoteSelection;
struct HomeState;
class NoteTrashActionEnvironment;
class NoteSelectionPanelOpeningEnvironment;
class NoteTrashCoordinator;
class TaskScope;

// The trash and restore panel over selected notes: the guarded opening from
// the shell commands, the settlement with the shell page and the chat pane
// before the panel appears, the coordinator with its service calls (queued
// with the other folder operations), the commands of the open panel, and
// what is refreshed when it closes. At most one panel exists; while it is
// opening or open the dispatcher hands it its own commands and drops the
// rest.
//
// Every service call re-checks that the context the panel was opened in
// (client and session lifetime, user, workspace, request generation, shell
// context epoch, screen, view, selection origin) still holds, right before
// the request leaves; once it does not, the panel's snapshot is empty and
// the publication closes it. Payloads are untrusted and refused silently.
//
// Main thread only. A coordinator that asks to close from inside one of its
// own calls is released on a later turn of the main loop.
class NoteTrashAction {
 public:
  // `chat` is read for its pane and coordinator when an opening starts;
  // neither is used before then.
  // `opening` goes to the opening it shares with the other panels.
  // `home` is the owner's state, which outlives this panel: the list's
  // pages and the search shown, read to check a restore and to search again
  // after a change.
  NoteTrashAction(HomeState& home, NoteSelectionPanelOpeningEnvironment& opening,
                  std::unique_ptr<NoteTrashActionEnvironment> environment,
                  HomeNoteSelection& selection, HomeChat& chat);
  ~NoteTrashAction();
  NoteTrashAction(const NoteTrashAction&) = delete;
  NoteTrashAction& operator=(const NoteTrashAction&) = delete;

  // "TRASH_SELECTED_NOTES": the selection at these counters goes to the
  // trash.
  void trashSelected(const EpochRevisionPayload& selection);
  // "RESTORE_NOTE": one trashed note of the trash view comes back.
  void restore(const std::string& note);
  DispatchContext::Panel panel();
  std::optional<nlohmann::json> snapshot() const;
  bool isOpen() const { return coordinator_ != nullptr; }
  void departureBlocked();
  // Drops the panel, its owner and what it changed; nothing it started is
  // sent afterwards.
  void invalidate();

  // Whether a service call of the open panel with this method would be
  // queued and sent now; false without an open panel.
  bool callSendableForTesting(const std::string& method) const;

 private:
  using Context = NoteSelectionPanelOpening::Context;
  // The host of one opened coordinator: it answers only while this action
  // lives and that coordinator is still the open one.
  class PanelHost;

  void start(std::vector<std::string> notes, std::optional<SelectedNoteSelection::Frozen> frozen,
             bool restore);
  void commit(std::vector<std::string> notes, const Context& context, bool restore);
  bool authorized(const Context& context) const;
  // A read goes out while the panel is authorised; a write only while its
  // panel also still waits for one.
  bool sendable(const Context& context, bool read) const;
  void close(const NoteTrashCoordinator* coordinator);

  HomeState& home_;
  std::unique_ptr<NoteTrashActionEnvironment> environment_;
  HomeNoteSelection& selection_;
  HomeChat& chat_;
  std::unique_ptr<NoteTrashCoordinator> coordinator_;
  std::optional<std::string> owner_;
  std::optional<Context> openContext_;
  std::set<std::string> changed_;
  // Coordinators that closed from inside their own call, freed later.
  std::vector<std::unique_ptr<NoteTrashCoordinator>> retired_;
  // Goes first after the factory, ending the openings under way.
  NoteSelectionPanelOpening opening_;
  WeakPtrFactory<NoteTrashAction> weak_{this};
};

}  // namespace norvale
