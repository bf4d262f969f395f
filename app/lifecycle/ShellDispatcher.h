#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bridge/ShellCommand.h"
#include "base/check/Verify.h"
#include "features/shell/rules/ShellActionTable.h"

namespace norvale {

class DispatchContext;

enum class DispatchOutcome {
  dropped,             // ended without a publication
  republishedStale,    // the command's context epoch was not the current one
  panelRouted,         // an open trash or note-folder panel took (or swallowed) it
  departureBlocked,    // a folders screen that cannot be left refused it
  recipeEditorRouted,  // one of the four actions of the recipe editor mode acted
  deferred,            // the folder chat departure took it, to dispatch again later
  published,           // ended with exactly one publication
};

struct DispatchResult {
  DispatchOutcome outcome;
  int step;                     // the dispatch step that ended it
  std::optional<RowKind> kind;  // the row's kind when a row's clause was reached
};

// What a handler reports: it took the command (whether or not it acted), or
// its clause's preconditions failed and the command goes on down the order.
enum class HandlerResult { done, continueDown };
using ActionHandler = std::function<HandlerResult(const ShellCommand&, bool popupOnly)>;

// The single entry of the shell page's admitted commands: runs the fixed
// dispatch order over ShellActionTable. Frame steps (guides, staleness,
// panels, availability, folders locks, recipe editor mode, recording panel,
// audio close notice, settings filter, signed-in gate, departure deferral) are
// answered through the DispatchContext; each action's own clause is its row.
// From the local backend step on, every path ends with exactly one
// publish(); the guide, panel, availability, lock, recipe editor and
// recording panel steps never publish; a stale epoch publishes once.
//
// Main thread only; synchronous; never throws (a handler's exception is
// caught and logged, and the publication still follows). Handlers may
// publish themselves and may alert; they must not destroy the dispatcher.
class ShellDispatcher {
 public:
  explicit ShellDispatcher(DispatchContext& context);

  // Binds the handler of a row of kind real. VERIFY: the row exists, is real
  // and is not bound yet.
  void bind(std::string_view action, ActionHandler handler);
  // Binds the handler of a typed row, which gets the payload read into the
  // row's struct. VERIFY: as bind, and the row reads `Payload`.
  template <ShellPayload Payload>
  void bind(std::string_view action, std::function<HandlerResult(const Payload&)> handler);
  // The same for a handler told whether the command came from the folder
  // navigation's popup.
  template <ShellPayload Payload>
  void bind(std::string_view action,
            std::function<HandlerResult(const Payload&, bool popupOnly)> handler);
  // A second clause of `action` that runs among the named actions after the
  // signed-in gate ("LOGOUT" once a session is signed in).
  void bindAfterSignedInGate(std::string_view action, ActionHandler handler);
  bool everyRealRowBound() const;
  // The actions of real rows that have no handler, in table order.
  std::vector<std::string_view> unboundRealRows() const;

  DispatchResult dispatch(const ShellCommand& command, bool folderNavigationPopupOnly);

 private:
  DispatchResult publishAt(int step, std::optional<RowKind> kind);
  DispatchResult runRow(const ShellActionRow& row, const ShellCommand& command, bool popupOnly,
                        bool* continueDown);

  DispatchContext& context_;
  std::map<std::string, ActionHandler, std::less<>> handlers_;
  std::map<std::string, ActionHandler, std::less<>> afterGate_;
  std::set<std::string, std::less<>> logged_;
};

template <ShellPayload Payload>
void ShellDispatcher::bind(std::string_view action,
                           std::function<HandlerResult(const Payload&)> handler) {
  VERIFY(handler);
  bind<Payload>(action, [handler = std::move(handler)](const Payload& payload, bool) {
    return handler(payload);
  });
}

template <ShellPayload Payload>
void ShellDispatcher::bind(std::string_view action,
                           std::function<HandlerResult(const Payload&, bool popupOnly)> handler) {
  const ShellActionRow* row = ShellActionTable::find(action);
  VERIFY(row != nullptr && row->payload == payloadTypeOf<Payload>());
  VERIFY(handler);
  bind(action, [handler = std::move(handler)](const ShellCommand& command, bool popupOnly) {
    // Admission read the same payload already; a command made without it
    // (a test's) that does not read changes nothing.
    const std::optional<Payload> payload = Payload::read(command.payload());
    return payload ? handler(*payload, popupOnly) : HandlerResult::done;
  });
}

}  // namespace norvale
