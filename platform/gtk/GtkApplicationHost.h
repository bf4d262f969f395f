#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ApplicationControl.h"
#include "platform/ui/UISubscription.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace norvale {

// The running application on GTK: one GtkApplication with the given id,
// unique on the session bus (a second launch of the same id only asks this
// instance to activate, then ends), its windows, the termination signals
// and the main loop.
//
// Events, all from the main loop: `onStartup` once, before the first
// activation (the place to build the application); `onActivate` on every
// activation, the first being the launch and each later one a reopen (a
// second launch, or the desktop asking the running instance); `onSignal`
// for each SIGINT or SIGTERM that arrives while run() runs (the handlers are
// installed by the constructor, so a signal sent early waits for the loop).
// The application holds itself while it runs: closing or hiding windows
// never ends run(); only leaveMainLoop() does.
//
// isActive() is whether any of the application's windows holds the
// desktop's keyboard focus; `onActiveChanged` and then the observers of
// observeActive() run once the focus settled (moving the focus between two
// of our windows reports nothing).
//
// Owns the GtkApplication. Needs GTK; main thread only. The callbacks may
// call back into the host; exceptions thrown by them are caught and logged.
class GtkApplicationHost final : public ApplicationControl {
 public:
  explicit GtkApplicationHost(const std::string& applicationID);
  ~GtkApplicationHost() override;
  GtkApplicationHost(const GtkApplicationHost&) = delete;
  GtkApplicationHost& operator=(const GtkApplicationHost&) = delete;

  // Runs the main loop until leaveMainLoop(); the exit status of
  // g_application_run (0 unless registration failed). `program` is argv[0];
  // the other arguments are not GApplication's to read.
  int run(const char* program);

  void activateIgnoringOtherApps() override;
  bool isActive() const override;
  void leaveMainLoop() override;
  void setIcon(const std::optional<std::filesystem::path>& png) override;

  // Makes `window` one of the application's windows: the menu's
  // accelerators reach it, and it counts for isActive().
  void addWindow(GtkWindow* window);
  // Another listener to the active state, besides `onActiveChanged`.
  UISubscription observeActive(std::function<void(bool active)> observer);
  GtkApplication* application() const;
  // Whether this process is the registered primary instance (false before
  // registration, or when no session bus could be reached).
  bool isPrimaryInstance() const;

  std::function<void()> onStartup;
  std::function<void()> onActivate;
  std::function<void(int signal)> onSignal;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
