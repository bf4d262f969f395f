#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/bridge/HomeListView.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/home/rules/SelectedNoteSelection.h"
#include "features/session/rules/SignedInScope.h"

namespace norvale {

class APIClient;
class ChatCoordinator;
class ChatHost;
class HomeChat;
class HomeNoteSelection;
struct HomeState;
class NoteSelectionPanelOpeningEnvironment;
class TaskScope;

// The opening shared by the panels over selected notes (trash or restore,
// adding to a folder): the guards, the context the panel is opened in, the
// settlement with the shell page and the chat pane before the panel appears,
// and the panel's service calls queued with the other folder operations,
// each checked again right before it leaves. At most one such panel opens
// at a time; while one is opening the dispatcher drops every command.
//
// Main thread only; the owner of the panel owns this and outlives every
// callback it hands out.
class NoteSelectionPanelOpening {
 public:
  struct Context {
    std::string token;
    SignedInScope scope;
    std::int64_t requestGeneration = 0;
    std::int64_t contextEpoch = 0;
    std::weak_ptr<APIClient> client;
    ShellScreen screen = ShellScreen::list;
    HomeListView view = HomeListView::all;
    std::optional<SelectedNoteSelection::Frozen> selection;
    std::optional<std::uint64_t> shellSerial;
    // The chat pane and coordinator shown when the opening began.
    std::weak_ptr<ChatHost> chatPanel;
    std::weak_ptr<ChatCoordinator> chatCoordinator;
    bool hadChatPanel = false;
    bool hadChatCoordinator = false;
  };
  using QueryItems = std::vector<std::pair<std::string, std::string>>;

  // The environment is the owner's, shared by its panels' openings; `home`
  // is the owner's state (the list's view, and the opening under way, set
  // and ended here).
  NoteSelectionPanelOpening(HomeState& home, NoteSelectionPanelOpeningEnvironment& environment,
                            HomeNoteSelection& selection, HomeChat& chat);
  ~NoteSelectionPanelOpening();
  NoteSelectionPanelOpening(const NoteSelectionPanelOpening&) = delete;
  NoteSelectionPanelOpening& operator=(const NoteSelectionPanelOpening&) = delete;

  // Whether a panel may not open now (`panelOpen`: one is open already).
  bool refuses(bool panelOpen) const;
  // The context of an opening for `selection` (none: the trash view's
  // restore), marked as opening and published; none when it may not start.
  std::optional<Context> begin(std::optional<SelectedNoteSelection::Frozen> selection);
  // Makes the shell page inert and takes the chat pane's draft, then calls
  // `commit` with the context when nothing it was made for changed; says
  // why when the opening did not happen.
  void settle(Context context, std::function<void(const Context&)> commit);
  // The context still holds: the same client, session, user, workspace,
  // request, shell context, screen, view and selection.
  bool current(const Context& context) const;
  // One service call of the open panel through the folder arbiter; it
  // leaves only while `sendable(read)` holds, checked when queued and again
  // right before it leaves. `managed` sends it with the management-v3
  // container projection.
  Task<nlohmann::json> call(const Context& context, std::function<bool(bool read)> sendable,
                            std::string path, std::string method,
                            std::optional<nlohmann::json> body, std::optional<std::string> key,
                            QueryItems items, bool managed = false);

 private:
  bool openingCurrent(const Context& context) const;
  void openingFailed(const std::string& token);

  HomeState& home_;
  NoteSelectionPanelOpeningEnvironment& environment_;
  HomeNoteSelection& selection_;
  HomeChat& chat_;
  // The settlements of openings; goes first after the factory, cancelling them.
  std::unique_ptr<TaskScope> tasks_;
  WeakPtrFactory<NoteSelectionPanelOpening> weak_{this};
};

}  // namespace norvale
