/*
 * Works out whether the desktop is light or dark and whether it wants less motion, and tells
 * observers when either answer changes. Signals from GTK, GSettings and the settings portal all
 * lead to State::changed(), which recomputes both answers and compares them with the last ones.
 * GSettings and the portal are optional. The portal's first answer comes asynchronously, so until
 * then the appearance rests on the other sources. The state is held by a shared pointer so that
 * this late reply can tell whether the object still exists.
 */
#include "platform/gtk/GtkDesktopSettings.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/ui/ObserverList.h"

namespace norvale {

// The signal handlers get this struct's plain address, so the destructor of GtkDesktopSettings
// disconnects them before it lets the state go.
struct GtkDesktopSettings::State {
  GtkSettings* gtkSettings = nullptr;  // owned by GTK for the display's life
  std::vector<SignalConnection> gtkHandlers;
  GObjectPtr<GSettings> interfaceSettings;
  SignalConnection interfaceHandler;
  GObjectPtr<GDBusConnection> bus;
  guint portalSubscription = 0;
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  std::optional<std::uint32_t> portalScheme;  // answered by the portal
  ObserverList<> observers;
  std::optional<Appearance> appearanceOverride;
  // Empty until the first setAppearanceOverride(), then GTK's flag as it was before, to be put
  // back when the override is lifted.
  std::optional<bool> preferDarkBeforeOverride;
  // The two answers as of the last notification, or the constructor's starting values.
  Appearance lastAppearance = Appearance::light;
  bool lastReducedMotion = false;

  Appearance appearance() const;
  bool reducedMotion() const;
  void changed();
};

namespace {

// Dark by the flag or by the theme's name: "Adwaita-dark" counts, a name that is just "-dark" does
// not, since something must precede the suffix.
bool gtkPrefersDark(GtkSettings* settings) {
  gboolean preferDark = FALSE;
  GCharPtr theme;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name",
               theme.out(), nullptr);
  bool dark = preferDark;
  if (theme) {
    std::string name(theme.get());
    const std::string suffix = "-dark";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      dark = true;
  }
  return dark;
}

// The portal answers Read with v(v(u)) on older versions and v(u) on newer.
std::optional<std::uint32_t> schemeFromVariant(GVariant* value) {
  // Takes a reference of its own, so the loop can release each wrapper alike while the caller
  // keeps its value.
  auto inner = GVariantPtr::adopt(g_variant_ref(value));
  while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT))
    inner = GVariantPtr::adopt(g_variant_get_variant(inner.get()));
  std::optional<std::uint32_t> scheme;
  if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32))
    scheme = g_variant_get_uint32(inner.get());
  return scheme;
}

// g_settings_new() aborts the program when the schema is not installed, and reading a missing key
// does the same, so both are checked first. The caller owns the returned reference.
GSettings* interfaceSettingsIfInstalled() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return nullptr;
  bool hasKey = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  return hasKey ? g_settings_new("org.gnome.desktop.interface") : nullptr;
}

void onGtkSettingChanged(GObject*, GParamSpec*, gpointer data) {
  static_cast<GtkDesktopSettings::State*>(data)->changed();
}

void onInterfaceSettingChanged(GSettings*, gchar*, gpointer data) {
  static_cast<GtkDesktopSettings::State*>(data)->changed();
}

void onPortalSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data) {
  auto* state = static_cast<GtkDesktopSettings::State*>(data);
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariantPtr value;
  // g_variant_get() needs a format that matches, so a signal of another shape is dropped here.
  // Below, `ns` and `key` point into `parameters`, while `value` holds its own reference.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, value.out());
  if (std::strcmp(ns, "org.freedesktop.appearance") == 0 && std::strcmp(key, "color-scheme") == 0) {
    // A value without a uint32 inside empties the stored answer, and appearance() falls through to
    // GSettings again.
    state->portalScheme = schemeFromVariant(value.get());
    state->changed();
  }
}

// Travels with the read request. The pointer is weak so that a pending read does not keep the
// state alive.
struct PortalRead {
  std::weak_ptr<GtkDesktopSettings::State> state;
};

void onPortalRead(GObject* source, GAsyncResult* result, gpointer data) {
  // GIO runs this callback for failed and cancelled calls too, so the request is freed on every
  // path.
  std::unique_ptr<PortalRead> read(static_cast<PortalRead*>(data));
  GErrorPtr error;
  auto reply = GVariantPtr::adopt(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (!reply) return;  // no portal (or cancelled): GSettings decides
  auto state = read->state.lock();
  if (state) {
    GVariantPtr value;
    g_variant_get(reply.get(), "(v)", value.out());
    state->portalScheme = schemeFromVariant(value.get());
    state->changed();
  }
}

}  // namespace

// The first source with an answer wins: the override, GTK's flag or theme name, the portal,
// GSettings, then light. A portal answer ends the search even when it is not dark: 0, no
// preference, gives light although GSettings may say prefer-dark.
Appearance GtkDesktopSettings::State::appearance() const {
  if (appearanceOverride) return *appearanceOverride;
  if (gtkPrefersDark(gtkSettings)) return Appearance::dark;
  if (portalScheme) return *portalScheme == 1 ? Appearance::dark : Appearance::light;
  if (interfaceSettings) {
    auto scheme = GCharPtr::adopt(g_settings_get_string(interfaceSettings.get(), "color-scheme"));
    bool dark = scheme && std::strcmp(scheme.get(), "prefer-dark") == 0;
    if (dark) return Appearance::dark;
  }
  return Appearance::light;
}

bool GtkDesktopSettings::State::reducedMotion() const {
  gboolean animations = TRUE;
  g_object_get(gtkSettings, "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

void GtkDesktopSettings::State::changed() {
  auto appearanceNow = appearance();
  bool reducedNow = reducedMotion();
  if (appearanceNow == lastAppearance && reducedNow == lastReducedMotion) return;
  // Stored before notifying, so an observer that sets off changed() again with the same answers
  // does not start another round.
  lastAppearance = appearanceNow;
  lastReducedMotion = reducedNow;
  observers.notify();
}

GtkDesktopSettings::GtkDesktopSettings() : state_(std::make_shared<State>()) {
  state_->gtkSettings = gtk_settings_get_default();
  for (const char* name : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name",
                           "notify::gtk-enable-animations"})
    state_->gtkHandlers.push_back(SignalConnection::connect(
        state_->gtkSettings, name, G_CALLBACK(onGtkSettingChanged), state_.get()));

  if (GSettings* settings = interfaceSettingsIfInstalled()) {
    state_->interfaceSettings = GObjectPtr<GSettings>::adopt(settings);
    state_->interfaceHandler = SignalConnection::connect(
        settings, "changed::color-scheme", G_CALLBACK(onInterfaceSettingChanged), state_.get());
  }

  GErrorPtr error;
  // Without a session bus the portal is left out and the other sources decide.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out())) {
    state_->bus = GObjectPtr<GDBusConnection>::adopt(bus);
    // Subscribed before the read is sent, so that a change between the two is not missed.
    state_->portalSubscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        onPortalSettingChanged, state_.get(), nullptr);
    // Asynchronous, so construction does not wait for the portal. The call does not start a portal
    // that is not running, and gives up after 2000 ms.
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
                           state_->cancellable.get(), onPortalRead, new PortalRead{state_});
  }
  // The reply needs the main loop, so these starting values never include it. If the portal's
  // answer then changes the appearance, changed() notifies.
  state_->lastAppearance = state_->appearance();
  state_->lastReducedMotion = state_->reducedMotion();
}

GtkDesktopSettings::~GtkDesktopSettings() {
  // A read still pending now ends with an error, and onPortalRead() returns without touching the
  // state.
  g_cancellable_cancel(state_->cancellable.get());
  state_->gtkHandlers.clear();
  state_->interfaceHandler.reset();
  if (state_->portalSubscription)
    g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->portalSubscription);
}

Appearance GtkDesktopSettings::appearance() const {
  return state_->appearance();
}

void GtkDesktopSettings::setAppearanceOverride(std::optional<Appearance> appearance) {
  // Saved on the first call only; a later call would otherwise record the flag an earlier override
  // had written.
  if (!state_->preferDarkBeforeOverride) {
    gboolean preferDark = FALSE;
    g_object_get(state_->gtkSettings, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    state_->preferDarkBeforeOverride = preferDark != FALSE;
  }
  state_->appearanceOverride = appearance;
  // With a saved flag of false, overriding with dark writes TRUE, and lifting the override writes
  // FALSE again.
  const bool dark =
      appearance ? *appearance == Appearance::dark : *state_->preferDarkBeforeOverride;
  // Setting the value the toolkit already holds would still make it load its
  // theme again, some milliseconds at every start. The notify handler runs
  // changed(), which sees the override already.
  gboolean current = FALSE;
  g_object_get(state_->gtkSettings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if ((current != FALSE) != dark)
    g_object_set(state_->gtkSettings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
                 nullptr);
  // Covers the case where the flag already matched and no notify ran, such as overriding with
  // light while the portal says dark. After a notify it finds nothing new and returns.
  state_->changed();
}

bool GtkDesktopSettings::prefersReducedMotion() const {
  return state_->reducedMotion();
}

// The callback gets no values; it reads them through appearance() and prefersReducedMotion(),
// which compute them afresh.
UISubscription GtkDesktopSettings::observe(std::function<void()> changed) {
  return state_->observers.add(std::move(changed));
}

}  // namespace norvale
