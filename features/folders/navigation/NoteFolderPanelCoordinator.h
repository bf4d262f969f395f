#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/folders/navigation/NoteFolderCoordinator.h"

namespace norvale {

class Executor;

// The panel that puts the notes selected in the home list into a folder:
// either one the user picks from the pages of their folders that accept
// notes, or one it creates in the user's private space under a typed name.
// Notes go one change request at a time, each under its own idempotency key
// and the folder version just read, and each accepted change is read back
// before the next is sent. A write whose outcome is unknown blocks every
// other write and the closing of the panel until the user has the identical
// request resent.
//
// It reaches the service only through the call it is given and owns every
// task it starts (destroying it cancels them). Commands come from the page
// and are untrusted: each is checked against NoteFolderWire::command, the
// panel's epoch and revision and its state; one that does not fit is
// ignored.
//
// Main thread only. Callbacks run synchronously and must not destroy the
// coordinator.
class NoteFolderPanelCoordinator final : public NoteFolderCoordinator {
 public:
  using json = nlohmann::json;

  struct Request {
    std::string path;
    std::string method;
    std::optional<json> body;
    std::optional<std::string> key;
    // Name and value pairs, in order.
    std::vector<std::pair<std::string, std::string>> query;
    bool operator==(const Request&) const = default;
  };
  // The reply's JSON object, or a throw (HTTPFailure for refusals).
  using ServiceCall = std::function<Task<json>(Request)>;

  struct Setup {
    std::string workspace;
    // The signed-in user; only their folders and private space qualify.
    std::string actor;
    // 1 to 1000 note ids, added in this order.
    std::vector<std::string> notes;
    // Create a folder rather than pick one.
    bool create = false;
    // Asked before every effect; false means the panel may no longer act.
    std::function<bool()> authorized;
    ServiceCall call;
  };

  NoteFolderPanelCoordinator(Executor& executor, Setup setup);
  ~NoteFolderPanelCoordinator() override;

  void start() override;
  void handle(const std::string& action, const json& payload) override;
  bool hasPending() const override;
  std::optional<json> snapshot() const override;
  void invalidate() override;
  void departureBlocked() override;

 private:
  enum class IntentKind { space, create, add };
  // Picking an existing folder, or making a new one for the notes.
  enum class Mode { picker, create };
  enum class Phase { loading, ready, saving, unknown, refresh, error, done };
  // The phase as the panel page names it.
  static const char* phaseText(Phase phase);
  struct Intent {
    std::string key;
    std::string path;
    json body;
    IntentKind kind;
  };

  bool acting() const;
  void signal();
  void fail(Phase phase, std::string message);

  void loadPage(std::optional<std::string> cursor, std::optional<std::string> direction);
  Task<void> runPage(std::optional<std::string> cursor, std::optional<std::string> direction,
                     std::int64_t ticket);
  void prepare(const std::string& folder);
  Task<void> runPrepare(std::string folder, std::int64_t ticket);
  void submit();
  Task<void> runSubmit(Intent intent);
  void refreshAcknowledged();
  Task<void> runRefresh(std::string id, std::string key, IntentKind kind, std::int64_t ticket);
  void finish();

  json changeBody(std::string_view action, const json* folder, const std::string* note,
                  const std::string* space) const;
  Intent makeIntent(IntentKind kind, json body) const;
  std::string prefix() const;
  const json& checked(const json& record, const std::string& id) const;

  Setup setup_;
  bool alive_ = true;
  std::int64_t epoch_;
  std::int64_t revision_ = 1;
  std::int64_t generation_ = 0;
  Mode mode_;
  Phase phase_;
  std::string message_;
  json items_ = json::array();
  std::map<std::string, std::string> targets_;
  std::optional<std::string> cursor_;
  std::optional<std::string> next_;
  std::vector<std::optional<std::string>> history_;
  std::size_t completed_ = 0;
  std::optional<std::string> target_;
  std::optional<std::string> createdName_;
  std::string createName_;
  std::optional<Intent> intent_;
  std::optional<std::string> acknowledgedID_;
  std::optional<std::string> uncertainKey_;
  TaskHandle task_;
  TaskScope scope_;
};

}  // namespace norvale
