/*
 * Exports an object on the application's D-Bus connection, through which a test reads a JSON
 * report and drives the app by clicks, keys and screenshots. GDBus hands a call to onMethodCall,
 * which passes it to the State registered with the object, and State::call picks the work by
 * method name. Click and PressKeys may answer later from a callback; the others answer before call
 * returns. The app feeds the same State through attach, firstPresentation, dispatched and
 * notBuilt.
 */
#include "NorvaleJP/composition/AppTestingControl.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "NorvaleJP/app/AppDelegate.h"
#include "NorvaleJP/composition/AudioRuntime.h"
#include "NorvaleJP/composition/GtkMainWindowKit.h"
#include "NorvaleJP/composition/LinuxAppServices.h"
#include "NorvaleJP/shell/ShellHost.h"
#include "core/base/WeakPtr.h"
#include "core/log/Log.h"
#include "platform/gtk/GtkApplicationHost.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

constexpr char kObjectPath[] = "/jp/quorel/foundation/Testing";
// Must equal the interface name in the XML below, as the constructor looks the interface up in the
// parsed node by this name.
constexpr char kInterface[] = "jp.quorel.foundation.Testing";
// GDBus checks calls and replies against these signatures: Report must answer with "(s)" and the
// other four with "(b)". A method added here also needs its branch in State::call.
constexpr char kIntrospection[] =
    "<node><interface name='jp.quorel.foundation.Testing'>"
    "<method name='Report'><arg type='s' direction='out'/></method>"
    "<method name='Click'><arg type='s' name='selector' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='ClickButton'><arg type='s' name='label' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='PressKeys'><arg type='s' name='accelerator' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='WriteSnapshot'><arg type='s' name='path' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "</interface></node>";
// Records kept for the report; a test needs the recent ones only.
constexpr std::size_t kRecordLimit = 4096;

// The names go into the report as text, so a test that compares them depends on their spelling.
const char* outcomeName(DispatchOutcome outcome) {
  switch (outcome) {
    case DispatchOutcome::dropped:
      return "dropped";
    case DispatchOutcome::republishedStale:
      return "republishedStale";
    case DispatchOutcome::panelRouted:
      return "panelRouted";
    case DispatchOutcome::departureBlocked:
      return "departureBlocked";
    case DispatchOutcome::recipeEditorRouted:
      return "recipeEditorRouted";
    case DispatchOutcome::deferred:
      return "deferred";
    case DispatchOutcome::published:
      return "published";
  }
  return "unknown";
}

// Wraps the value in a one-element tuple, since a D-Bus reply body is a tuple. It also uses up the
// invocation, so call it once per invocation and leave that pointer alone afterwards.
void answerBoolean(GDBusMethodInvocation* invocation, bool value) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", value));
}

// The shown button with that label inside `root`, depth first.
GtkWidget* findButton(GtkWidget* root, const std::string& label) {
  // Drawable means visible and mapped, so a button on a hidden page is passed over.
  if (GTK_IS_BUTTON(root) && gtk_widget_is_drawable(root)) {
    // Null for a button built without a label text. The match is exact, so a mnemonic underscore
    // counts: "_Save" does not match "Save".
    const char* text = gtk_button_get_label(GTK_BUTTON(root));
    if (text && label == text) return root;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* item = children; item && !found; item = item->next)
    found = findButton(GTK_WIDGET(item->data), label);
  // The list belongs to this function but the widgets in it do not, so only the list is freed.
  g_list_free(children);
  return found;
}

}  // namespace

// Holds what the D-Bus handlers and the app's notifications share. GDBus keeps a raw pointer to
// it, so it must stay at one address until the object is unregistered.
struct AppTestingControl::State {
  explicit State(LinuxAppServices& s) : services(s) {}

  LinuxAppServices& services;
  // Not owned, and null until attach. Until then Report leaves out the delegate's keys and Click
  // answers false.
  AppDelegate* delegate = nullptr;
  GDBusConnection* connection = nullptr;
  // Zero means not exported; GDBus gives a nonzero id on success.
  guint registration = 0;
  std::optional<Nanoseconds> revealedAt;
  nlohmann::json dispatches = nlohmann::json::array();
  nlohmann::json notBuilt = nlohmann::json::array();
  WeakPtrFactory<State> weak{this};

  std::string report() const {
    nlohmann::json report = nlohmann::json::object();
    report["pid"] = static_cast<std::int64_t>(getpid());
    // An unset time becomes JSON null, so this key is present in every report, unlike the
    // delegate's keys below.
    report["revealedAtUptimeNs"] = revealedAt ? nlohmann::json(revealedAt->count()) : nullptr;
    report["dispatches"] = dispatches;
    report["notBuilt"] = notBuilt;
    report["audioStarted"] = services.audio().started();
    if (delegate) {
      const AppDelegate::Probe probe = delegate->probeForTesting();
      report["revealed"] = probe.revealed;
      report["shellRevision"] = probe.shellRevision;
      report["projected"] =
          probe.projected ? nlohmann::json::parse(*probe.projected, nullptr, false) : nullptr;
      report["auxiliaryHeading"] =
          probe.auxiliaryHeading ? nlohmann::json(*probe.auxiliaryHeading) : nullptr;
      report["windowVisible"] = probe.windowVisible;
    }
    return report.dump();
  }

  // Works in two steps: the page scrolls the element into view and returns its centre, then the
  // callback turns that point into screen coordinates and clicks there. A box at x 100 with width
  // 40 gives x 120; if the web view starts 10 to the right in a toplevel whose origin is 300, the
  // click lands at x 430.
  void click(GDBusMethodInvocation* invocation, const std::string& selector) {
    ShellHost* shell = delegate ? delegate->shellForTesting() : nullptr;
    if (!shell || !services.windowKit().shellWidget()) {
      answerBoolean(invocation, false);
      return;
    }
    WeakPtr<State> self = weak.weakPtr();
    shell->web().callPageFunction(
        PageFunctionCall{"const n=document.querySelector(selector);if(!n)return null;"
                         "n.scrollIntoView({block:'nearest'});"
                         "const r=n.getBoundingClientRect();"
                         "return {x:r.x+r.width/2,y:r.y+r.height/2};",
                         {{"selector", selector}}},
        [self, invocation](PageCallResult result) {
          // The State may be gone when the page replies. The D-Bus caller still waits for its
          // answer then, so the invocation gets false.
          State* state = self.get();
          GtkWidget* web = state ? state->services.windowKit().shellWidget() : nullptr;
          if (!web || !result.succeeded || !result.value.is_object()) {
            answerBoolean(invocation, false);
            return;
          }
          // A missing coordinate reads as -1 and is refused below, together with a centre left of
          // or above the web view.
          const double x = result.value.value("x", -1.0);
          const double y = result.value.value("y", -1.0);
          GtkWidget* toplevel = gtk_widget_get_toplevel(web);
          int tx = 0;
          int ty = 0;
          int ox = 0;
          int oy = 0;
          if (x < 0 || y < 0 || !gtk_widget_get_window(toplevel) ||
              !gtk_widget_translate_coordinates(web, toplevel, static_cast<int>(x),
                                                static_cast<int>(y), &tx, &ty)) {
            answerBoolean(invocation, false);
            return;
          }
          // The translation stops at the toplevel's own coordinates; its origin moves the point on
          // to the screen.
          gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
          clickScreenForTesting(ox + tx, oy + ty);
          answerBoolean(invocation, true);
        });
  }

  // Searches the mapped toplevels, dialogs included, and clicks the first match. With the same
  // label in two windows, the order of GTK's list decides.
  bool clickButton(const std::string& label) {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item && !found; item = item->next)
      if (gtk_widget_get_mapped(GTK_WIDGET(item->data)))
        found = findButton(GTK_WIDGET(item->data), label);
    g_list_free(toplevels);
    return found && clickWidgetForTesting(found);
  }

  void pressKeys(GDBusMethodInvocation* invocation, const std::string& accelerator) {
    // Only a visible window is presented, because gtk_window_present would also show a hidden one.
    if (GtkWindow* window = services.windowKit().gtkWindow();
        window && gtk_widget_get_visible(GTK_WIDGET(window)))
      gtk_window_present(window);
    struct Pending {
      GDBusMethodInvocation* invocation;
      std::string accelerator;
    };
    // The focus moves on the next turns of the loop: press a little later.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        [](gpointer data) -> gboolean {
          // Works from Pending alone and not from the State, so it does not depend on the
          // control's lifetime. The destroy notify frees Pending once the source is removed.
          auto* pending = static_cast<Pending*>(data);
          answerBoolean(pending->invocation, pressAcceleratorForTesting(pending->accelerator));
          return G_SOURCE_REMOVE;
        },
        new Pending{invocation, accelerator},
        [](gpointer data) { delete static_cast<Pending*>(data); });
  }

  bool writeSnapshot(const std::string& path) {
    GtkWindow* window = services.windowKit().gtkWindow();
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    // An unrealized window has no GdkWindow, and an unmapped one has nothing on the screen to
    // capture; both give false.
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
    GdkRectangle frame;
    // The frame extents take in the window manager's decorations and are in root window
    // coordinates.
    gdk_window_get_frame_extents(gdk, &frame);
    return writeScreenPNGForTesting(frame.x, frame.y, frame.width, frame.height, path);
  }

  void call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string name = method;
    // Report takes no argument, so it must return before the read below, which expects a tuple
    // with one string.
    if (name == "Report") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", report().c_str()));
      return;
    }
    const gchar* argument = nullptr;
    // The ampersand borrows the string from `parameters`; the copy below no longer depends on it.
    g_variant_get(parameters, "(&s)", &argument);
    const std::string text = argument ? argument : "";
    if (name == "Click")
      click(invocation, text);
    else if (name == "ClickButton")
      answerBoolean(invocation, clickButton(text));
    else if (name == "PressKeys")
      pressKeys(invocation, text);
    else if (name == "WriteSnapshot")
      answerBoolean(invocation, writeSnapshot(text));
    else
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
  }
};

namespace {

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<AppTestingControl::State*>(data);
  // An exception must not unwind through GLib's C frames. It becomes a D-Bus error instead, so the
  // caller gets a reply and need not wait for its timeout.
  try {
    state->call(method, parameters, invocation);
  } catch (const std::exception& error) {
    log::caught("testing", method, std::current_exception());
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               error.what());
  }
}

}  // namespace

AppTestingControl::AppTestingControl(LinuxAppServices& services)
    : state_(std::make_unique<State>(services)) {
  GApplication* application = G_APPLICATION(services.host().application());
  // Null without a session bus, and also before the application is registered, so the control has
  // to be made after registration.
  state_->connection = g_application_get_dbus_connection(application);
  if (!state_->connection) {
    log::warning("testing", "no session bus: the testing control is not available");
    return;
  }
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!node) {
    log::error("testing", error ? error->message : "bad introspection data");
    g_clear_error(&error);
    return;
  }
  // The interface declares no properties, so the getter and setter stay null.
  static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
  state_->registration = g_dbus_connection_register_object(
      state_->connection, kObjectPath, g_dbus_node_info_lookup_interface(node, kInterface), &vtable,
      state_.get(), nullptr, &error);
  // A successful registration holds its own reference to the interface, so the parsed node can go
  // in either case.
  g_dbus_node_info_unref(node);
  if (state_->registration == 0) {
    log::error("testing", error ? error->message : "the testing control was not exported");
    g_clear_error(&error);
  }
}

// Unregisters before state_ is freed, since the handler's user data is a raw pointer to it.
AppTestingControl::~AppTestingControl() {
  if (state_->registration != 0)
    g_dbus_connection_unregister_object(state_->connection, state_->registration);
}

// Keeps a plain pointer, so the delegate must outlive the calls that can still arrive.
void AppTestingControl::attach(AppDelegate& delegate) {
  state_->delegate = &delegate;
}

// Keeps the first time only: calls with 5 and then 9 leave 5.
void AppTestingControl::firstPresentation(Nanoseconds uptime) {
  if (!state_->revealedAt) state_->revealedAt = uptime;
}

void AppTestingControl::dispatched(std::string_view action, const DispatchResult& result) {
  if (state_->dispatches.size() >= kRecordLimit) return;
  state_->dispatches.push_back(
      {{"action", action}, {"outcome", outcomeName(result.outcome)}, {"step", result.step}});
}

void AppTestingControl::notBuilt(std::string_view line) {
  if (state_->notBuilt.size() >= kRecordLimit) return;
  state_->notBuilt.push_back(line);
}

}  // namespace norvale
