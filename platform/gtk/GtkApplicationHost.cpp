#include "platform/gtk/GtkApplicationHost.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/log/Log.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/ui/ObserverList.h"

namespace norvale {

struct GtkApplicationHost::State {
  GtkApplicationHost* owner = nullptr;
  GObjectPtr<GtkApplication> application;
  guint interruptSource = 0;
  guint terminateSource = 0;
  guint activeCheck = 0;
  bool active = false;
  bool held = false;
  // The is-active handler of each of our windows.
  std::map<GtkWindow*, SignalConnection> focusHandlers;
  // On the application; declared after it, so they go first.
  std::vector<SignalConnection> applicationSignals;
  ObserverList<bool> activeObservers;

  bool anyWindowActive() const {
    for (GList* item = gtk_application_get_windows(application.get()); item; item = item->next)
      if (gtk_window_is_active(GTK_WINDOW(item->data))) return true;
    return false;
  }

  // Runs a callback of the owner; nothing it throws reaches GLib.
  template <typename Callback, typename... Arguments>
  void call(const Callback& callback, const char* event, Arguments... arguments) {
    if (!callback) return;
    try {
      auto copy = callback;  // it may replace itself while it runs
      copy(arguments...);
    } catch (...) {
      log::caught(log::Domain::ui, std::string("application ") + event, std::current_exception());
    }
  }

  void notifyObservers(bool active) {
    try {
      activeObservers.notify(active);
    } catch (...) {
      log::caught(log::Domain::ui, "application focus observer", std::current_exception());
    }
  }

  void scheduleActiveCheck() {
    if (activeCheck != 0) return;
    // The focus moves between two of our windows in two steps (one loses it,
    // then the other gets it): look once both happened.
    activeCheck = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* state = static_cast<State*>(data);
          state->activeCheck = 0;
          bool now = state->anyWindowActive();
          if (now != state->active) {
            state->active = now;
            state->call(state->owner->onActiveChanged, "focus change", now);
            state->notifyObservers(now);
          }
          return G_SOURCE_REMOVE;
        },
        this);
  }
};

namespace {

using HostState = GtkApplicationHost::State;

void onFocusChanged(GObject*, GParamSpec*, gpointer data) {
  static_cast<HostState*>(data)->scheduleActiveCheck();
}

void onWindowAdded(GtkApplication*, GtkWindow* window, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  if (state->focusHandlers.count(window)) return;
  state->focusHandlers[window] =
      SignalConnection::connect(window, "notify::is-active", G_CALLBACK(onFocusChanged), state);
  state->scheduleActiveCheck();
}

void onWindowRemoved(GtkApplication*, GtkWindow* window, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  auto found = state->focusHandlers.find(window);
  if (found == state->focusHandlers.end()) return;
  state->focusHandlers.erase(found);
  state->scheduleActiveCheck();
}

void startupHandler(GApplication* application, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  // Closing every window must not end the application.
  g_application_hold(application);
  state->held = true;
  // GTK's start-up has just set the class to the program name capitalised;
  // WM_CLASS must be the application id itself, as the desktop entry says.
  gdk_set_program_class(g_application_get_application_id(application));
  state->call(state->owner->onStartup, "start-up");
}

void activateHandler(GApplication*, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  state->call(state->owner->onActivate, "activation");
}

void shutdownHandler(GApplication* application, gpointer data) {
  auto* state = static_cast<HostState*>(data);
  if (state->held) {
    state->held = false;
    g_application_release(application);
  }
}

template <int Signal>
gboolean onUnixSignal(gpointer data) {
  auto* state = static_cast<HostState*>(data);
  state->call(state->owner->onSignal, "signal", Signal);
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkApplicationHost::GtkApplicationHost(const std::string& applicationID)
    : state_(std::make_unique<HostState>()) {
  auto* s = state_.get();
  s->owner = this;
  // Desktops match a window to its desktop entry by WM_CLASS, which GTK
  // takes from the program name and class: both are the application id (the
  // class is set again at start-up, after GTK's own), as the entry's
  // StartupWMClass says, so that the window shows under the entry's icon and
  // name instead of as a second, anonymous application.
  g_set_prgname(applicationID.c_str());
  s->application = GObjectPtr<GtkApplication>::adopt(
      gtk_application_new(applicationID.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GtkApplication* app = s->application.get();
  auto& signals = s->applicationSignals;
  signals.push_back(SignalConnection::connect(app, "startup", G_CALLBACK(startupHandler), s));
  signals.push_back(SignalConnection::connect(app, "activate", G_CALLBACK(activateHandler), s));
  signals.push_back(SignalConnection::connect(app, "shutdown", G_CALLBACK(shutdownHandler), s));
  signals.push_back(SignalConnection::connect(app, "window-added", G_CALLBACK(onWindowAdded), s));
  signals.push_back(
      SignalConnection::connect(app, "window-removed", G_CALLBACK(onWindowRemoved), s));
  s->interruptSource = g_unix_signal_add(SIGINT, onUnixSignal<SIGINT>, s);
  s->terminateSource = g_unix_signal_add(SIGTERM, onUnixSignal<SIGTERM>, s);
  // The first signal's quit may ask in an alert, whose nested loop runs while
  // this source is still dispatching: a second signal must get through then.
  for (guint source : {s->interruptSource, s->terminateSource})
    g_source_set_can_recurse(g_main_context_find_source_by_id(nullptr, source), TRUE);
}

GtkApplicationHost::~GtkApplicationHost() {
  auto* s = state_.get();
  for (guint* source : {&s->interruptSource, &s->terminateSource, &s->activeCheck})
    if (*source != 0) g_source_remove(std::exchange(*source, 0));
  s->focusHandlers.clear();
  s->applicationSignals.clear();
}

int GtkApplicationHost::run(const char* program) {
  char* argv[] = {const_cast<char*>(program), nullptr};
  return g_application_run(G_APPLICATION(state_->application.get()), 1, argv);
}

void GtkApplicationHost::activateIgnoringOtherApps() {
  GtkApplication* app = state_->application.get();
  GtkWindow* window = gtk_application_get_active_window(app);
  if (!window) return;
  if (gtk_widget_get_visible(GTK_WIDGET(window))) gtk_window_present(window);
}

bool GtkApplicationHost::isActive() const {
  return state_->anyWindowActive();
}

void GtkApplicationHost::leaveMainLoop() {
  g_application_quit(G_APPLICATION(state_->application.get()));
}

void GtkApplicationHost::setIcon(const std::optional<std::filesystem::path>& png) {
  if (!png) return;
  GError* error = nullptr;
  if (!gtk_window_set_default_icon_from_file(png->c_str(), &error)) {
    // The default icon stays.
    g_clear_error(&error);
  }
}

void GtkApplicationHost::addWindow(GtkWindow* window) {
  gtk_window_set_application(window, state_->application.get());
}

UISubscription GtkApplicationHost::observeActive(std::function<void(bool)> observer) {
  return state_->activeObservers.add(std::move(observer));
}

GtkApplication* GtkApplicationHost::application() const {
  return state_->application.get();
}

bool GtkApplicationHost::isPrimaryInstance() const {
  GApplication* app = G_APPLICATION(state_->application.get());
  return g_application_get_is_registered(app) && !g_application_get_is_remote(app);
}

}  // namespace norvale
