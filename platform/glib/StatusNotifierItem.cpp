/*
 * Puts one status item and its menu on the bus, on a connection of its own, and registers it with
 * the watcher. Bus calls enter through onMethodCall and onGetProperty, which work on the shared
 * Export state; setLook() replaces the look there and signals what changed. The bar drives
 * registration through watcherAppeared() and watcherVanished(), and an epoch number keeps late
 * replies from counting. Menu clicks and openings go back out through the owner's onSelect and
 * onMenuOpening.
 */
#include "platform/glib/StatusNotifierItem.h"

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/log/Log.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/PrivateSessionBus.h"

namespace norvale {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherObject = "/StatusNotifierWatcher";
constexpr int kRegisterTimeoutMs = 2000;

// The order of the two interfaces matters: the constructor takes index 0 as the item and index 1
// as the menu. GDBus checks incoming calls against these signatures, so the handlers unpack
// arguments without testing their types; a changed signature needs its handler changed too.
constexpr const char* kIntrospection =
    "<node>"
    "<interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<property name='XAyatanaLabel' type='s' access='read'/>"
    "<property name='XAyatanaLabelGuide' type='s' access='read'/>"
    "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "</method>"
    "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "</method>"
    "<method name='SecondaryActivate'><arg type='i' direction='in'/>"
    "<arg type='i' direction='in'/></method>"
    "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
    "</method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg type='s'/></signal>"
    "<signal name='XAyatanaNewLabel'><arg type='s'/><arg type='s'/></signal>"
    "</interface>"
    "<interface name='com.canonical.dbusmenu'>"
    "<property name='Version' type='u' access='read'/>"
    "<property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconThemePath' type='as' access='read'/>"
    "<method name='GetLayout'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='u' direction='out'/>"
    "<arg type='(ia{sv}av)' direction='out'/></method>"
    "<method name='GetGroupProperties'><arg type='ai' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a(ia{sv})' direction='out'/></method>"
    "<method name='GetProperty'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Event'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='in'/><arg type='u' direction='in'/></method>"
    "<method name='EventGroup'><arg type='a(isvu)' direction='in'/>"
    "<arg type='ai' direction='out'/></method>"
    "<method name='AboutToShow'><arg type='i' direction='in'/><arg type='b' direction='out'/>"
    "</method>"
    "<method name='AboutToShowGroup'><arg type='ai' direction='in'/>"
    "<arg type='ai' direction='out'/><arg type='ai' direction='out'/></method>"
    "<signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})'/><arg type='a(ias)'/></signal>"
    "<signal name='LayoutUpdated'><arg type='u'/><arg type='i'/></signal>"
    "<signal name='ItemActivationRequested'><arg type='i'/><arg type='u'/></signal>"
    "</interface>"
    "</node>";

// Parsed once, on first use, and kept for the life of the process, since every item registers the
// same interfaces.
GDBusNodeInfo* nodeInfo() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// dbusmenu reads an underscore as a mnemonic mark: a literal one is doubled.
std::string menuLabel(const std::string& text) {
  std::string label;
  for (char c : text) {
    label += c;
    // So "a_b" becomes "a__b", which a host shows as "a_b".
    if (c == '_') label += '_';
  }
  return label;
}

// Floating, like the other values built here: whatever packs it consumes it. The element type is
// spelled out because an empty array has no child to take it from.
GVariant* emptyPixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// The item's exported state, shared with the bus callbacks through weak
// references so that a call arriving after the item is gone finds nothing.
struct StatusNotifierItemExport {
  std::string role;
  StatusItemLook look;
  // Null once the item is destroyed; tested again before each callback.
  StatusItem* owner = nullptr;
  std::function<bool()> hostPresent;
  std::function<void()> changed;
  GObjectPtr<GDBusConnection> connection;
  GObjectPtr<GCancellable> cancellable;
  std::vector<guint> registrations;
  // Goes up with each menu change and with nothing else. Hosts get it with the layout, and
  // AboutToShow compares it.
  std::uint32_t revision = 1;
  // Raised whenever the watcher comes or goes: older registration replies
  // are stale.
  std::uint64_t watcherEpoch = 0;
  // True from the watcher's accepting reply until it vanishes; shown() needs a host as well.
  bool registered = false;

  GVariant* property(const std::string& interface, const std::string& name) const;
  GVariant* entryProperties(std::size_t index) const;
  GVariant* node(std::size_t index) const;
  GVariant* rootNode() const;
  void emit(const char* path, const char* interface, const char* name, GVariant* parameters) const;
  void setRegistered(bool value);
};

namespace {

using Export = StatusNotifierItemExport;
using WeakExport = std::weak_ptr<Export>;

std::shared_ptr<Export> lockExport(gpointer data) {
  return static_cast<WeakExport*>(data)->lock();
}

void freeWeakExport(gpointer data) {
  delete static_cast<WeakExport*>(data);
}

// Entry ids on the bus: 0 is the root, entry i is i + 1.
std::optional<std::size_t> entryIndex(const Export& item, gint32 id) {
  // With six entries, ids 1 to 6 map to indexes 0 to 5, while 0, 7 and negative ids give nothing.
  // The sign is tested first because a negative id cast to size_t would be huge.
  if (id < 1 || static_cast<std::size_t>(id) > item.look.menu.size()) return std::nullopt;
  return static_cast<std::size_t>(id - 1);
}

// Answers one dbusmenu call. Each path replies through the invocation exactly once, since replying
// gives it up. The caller's shared pointer keeps the state alive even when a callback destroys the
// item midway.
void handleMenuCall(const std::shared_ptr<Export>& item, const std::string& method,
                    GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (method == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = 0;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
    GVariant* layout = nullptr;
    if (parent == 0) {
      layout = item->rootNode();
    } else if (const auto index = entryIndex(*item, parent)) {
      layout = item->node(*index);
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.UnknownId",
                                                 "no such menu entry");
      return;
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", item->revision, layout));
  } else if (method == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    // An empty id list asks for every entry. Otherwise an id that matches no entry is left out of
    // the answer rather than failing the call.
    const bool all = g_variant_iter_n_children(ids) == 0;
    if (all) {
      for (std::size_t index = 0; index < item->look.menu.size(); ++index)
        g_variant_builder_add(&builder, "(i@a{sv})", static_cast<gint32>(index + 1),
                              item->entryProperties(index));
    } else {
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id))
        if (const auto index = entryIndex(*item, id))
          g_variant_builder_add(&builder, "(i@a{sv})", id, item->entryProperties(*index));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
  } else if (method == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    const auto index = entryIndex(*item, id);
    // Sinking the floating dictionary makes this function its owner, so it is released on each way
    // out; the lookup below returns a reference of its own.
    GVariantPtr properties =
        index ? GVariantPtr::adopt(g_variant_ref_sink(item->entryProperties(*index)))
              : GVariantPtr();
    GVariant* value =
        properties ? g_variant_lookup_value(properties.get(), name, nullptr) : nullptr;
    if (value == nullptr) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.UnknownId",
                                                 "no such property");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (method == "Event" || method == "EventGroup") {
    // Copied out because the strings read below point into the parameters, which may go away with
    // the invocation once it is answered.
    std::vector<std::pair<gint32, std::string>> events;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    if (method == "Event") {
      gint32 id = 0;
      const gchar* kind = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &kind, nullptr, nullptr);
      events.emplace_back(id, kind);
    } else {
      GVariantIter* group = nullptr;
      g_variant_get(parameters, "(a(isvu))", &group);
      gint32 id = 0;
      const gchar* kind = nullptr;
      while (g_variant_iter_next(group, "(i&svu)", &id, &kind, nullptr, nullptr)) {
        // Unknown ids are reported in the reply yet stay among the events, where the loop below
        // skips them. Ids 2 and 9 in a menu of six answer [9], and only 2 can select.
        if (!entryIndex(*item, id)) g_variant_builder_add(&errors, "i", id);
        events.emplace_back(id, kind);
      }
      g_variant_iter_free(group);
    }
    if (method == "Event") {
      // No reply is built from the builder here, so it is cleared to free it; in the other branch
      // g_variant_new() consumes it.
      g_variant_builder_clear(&errors);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    }
    // Answered first: a selection may take the item away.
    for (const auto& [id, kind] : events) {
      // Looked up afresh for each event, since an earlier selection may have changed the menu.
      // Other event kinds, labels and separators are passed over.
      const auto index = entryIndex(*item, id);
      if (!index || kind != "clicked") continue;
      const StatusMenuEntry& entry = item->look.menu[*index];
      if (entry.kind != StatusMenuEntry::Kind::action || item->owner == nullptr) continue;
      // The copy keeps the function alive if the handler destroys the item or replaces onSelect.
      std::function<void(int)> select = item->owner->onSelect;
      if (select) select(entry.tag);
    }
  } else if (method == "AboutToShow" || method == "AboutToShowGroup") {
    // The handler may call setLook(), which raises the revision only when the menu differs, so
    // comparing before and after tells the host whether to fetch the layout again. If the revision
    // is 1 and the handler disables an entry, it becomes 2 and the answer is true; a new title
    // alone leaves it false.
    const std::uint32_t before = item->revision;
    if (item->owner != nullptr) {
      std::function<void()> opening = item->owner->onMenuOpening;
      if (opening) opening();
    }
    const bool update = item->revision != before;
    if (method == "AboutToShow") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", update));
    } else {
      GVariantBuilder updates;
      g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
      if (update) g_variant_builder_add(&updates, "i", 0);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
    }
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
  }
}

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                  const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                  gpointer data) {
  const std::shared_ptr<Export> item = lockExport(data);
  // A call for a gone item still gets an answer, or its caller would wait for the timeout.
  if (!item) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "the item is gone");
    return;
  }
  if (std::string(interface) == kMenuInterface) {
    handleMenuCall(item, method, parameters, invocation);
    return;
  }
  // Clicking the item itself does nothing: its menu is all it offers.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* name, GError** error, gpointer data) {
  const std::shared_ptr<Export> item = lockExport(data);
  GVariant* value = item ? item->property(interface, name) : nullptr;
  // A null return must come with an error, which GDBus sends as the reply; a floating value is
  // consumed by GDBus instead.
  if (value == nullptr)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

// Handles the watcher's answer to a registration. The request is freed here before any return,
// because a ready callback has no free function, and it holds the item only weakly.
void onRegistered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<std::pair<WeakExport, std::uint64_t>*>(data);
  const std::shared_ptr<Export> item = request->first.lock();
  const std::uint64_t epoch = request->second;
  delete request;
  GErrorPtr error;
  GVariantPtr reply = GVariantPtr::adopt(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // If the watcher appears at epoch 1, vanishes at 2 and appears again at 3, a reply carrying 1 is
  // dropped. This is tested before the error, so a stale failure is not logged either.
  if (!item || item->watcherEpoch != epoch) return;
  if (!reply) {
    log::warning(log::Domain::app, "the status notifier watcher refused the " + item->role +
                                       " item: " + (error ? error->message : "no reply"));
    return;
  }
  item->setRegistered(true);
}

}  // namespace

// Gives a new floating value, or null for an unknown name, which onGetProperty turns into an
// error. The interface is compared first because Status and IconThemePath exist on both, and
// IconThemePath is a string on the item but a string array on the menu.
GVariant* Export::property(const std::string& interface, const std::string& name) const {
  if (interface == kMenuInterface) {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  const std::filesystem::path icon(look.iconFile);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(("jp.quorel.foundation." + role).c_str());
  if (name == "Title") return g_variant_new_string(look.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // An icon file is served as a theme folder plus a name: "/a/b/menu.png" gives "/a/b" and "menu".
  // Without a file the folder is empty and iconName is passed on as it is.
  const bool file = !look.iconFile.empty();
  if (name == "IconThemePath") return g_variant_new_string(file ? icon.parent_path().c_str() : "");
  if (name == "IconName")
    return g_variant_new_string(file ? icon.stem().c_str() : look.iconName.c_str());
  if (name == "IconPixmap" || name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
    return emptyPixmaps();
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), look.toolTip.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(!look.menu.empty());
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "XAyatanaLabel") return g_variant_new_string(look.label.c_str());
  if (name == "XAyatanaLabelGuide") return g_variant_new_string("");
  return nullptr;
}

GVariant* Export::entryProperties(std::size_t index) const {
  const StatusMenuEntry& entry = look.menu[index];
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (entry.kind == StatusMenuEntry::Kind::separator) {
    g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&builder, "{sv}", "label",
                          g_variant_new_string(menuLabel(entry.label).c_str()));
    // A label entry is sent as disabled whatever its own flag says; only an action can be enabled.
    g_variant_builder_add(
        &builder, "{sv}", "enabled",
        g_variant_new_boolean(entry.kind == StatusMenuEntry::Kind::action && entry.enabled));
  }
  g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&builder);
}

// One menu entry with an empty child list, since entries have no submenus. Its bus id is one above
// its index: index 2 is id 3.
GVariant* Export::node(std::size_t index) const {
  return g_variant_new("(i@a{sv}@av)", static_cast<gint32>(index + 1), entryProperties(index),
                       g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
}

// The root, id 0, with the entries as its children in menu order. Each child is boxed in a variant
// because the type of a node cannot contain itself.
GVariant* Export::rootNode() const {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (std::size_t index = 0; index < look.menu.size(); ++index)
    g_variant_builder_add(&children, "v", node(index));
  return g_variant_new("(ia{sv}av)", 0, &properties, &children);
}

void Export::emit(const char* path, const char* interface, const char* name,
                  GVariant* parameters) const {
  if (!connection) {
    // Without a bus nothing consumes the floating parameters; sinking and dropping them frees
    // them.
    if (parameters != nullptr) GVariantPtr::adopt(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(connection.get(), nullptr, path, interface, name, parameters,
                                nullptr);
}

void Export::setRegistered(bool value) {
  if (registered == value) return;
  registered = value;
  if (changed) {
    // The copy is needed because a handler that destroys the item makes the destructor clear this
    // function while it is still running.
    std::function<void()> notify = changed;
    notify();
  }
}

// Exports the item but does not register it: the bar calls watcherAppeared() afterwards, so the
// objects are in place before the watcher hears of them. When the connection fails, the item still
// takes a new look but is never shown.
StatusNotifierItem::StatusNotifierItem(const std::string& address, const std::string& role,
                                       StatusItemLook look, std::function<bool()> hostPresent,
                                       std::function<void()> changed,
                                       std::function<void(StatusNotifierItem*)> gone)
    : export_(std::make_shared<Export>()), gone_(std::move(gone)) {
  export_->role = role;
  export_->look = std::move(look);
  export_->owner = this;
  export_->hostPresent = std::move(hostPresent);
  export_->changed = std::move(changed);
  export_->cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  GErrorPtr error;
  // Every item exports the same two paths, so it cannot share a connection with another. A unique
  // name of its own also lets the watcher tell items apart.
  export_->connection =
      GObjectPtr<GDBusConnection>::adopt(connectPrivateBus(address.c_str(), error.out()));
  if (!export_->connection) {
    log::warning(log::Domain::app, "the " + role + " status item has no bus: " +
                                       (error ? error->message : "no connection"));
    return;
  }
  static const GDBusInterfaceVTable vtable = {onMethodCall, onGetProperty, nullptr, {}};
  GDBusNodeInfo* info = nodeInfo();
  for (const auto& [path, interface] :
       {std::pair{kItemPath, info->interfaces[0]}, std::pair{kMenuPath, info->interfaces[1]}}) {
    // The connection owns this weak reference and frees it on unregistering; a strong one would
    // have the state and its connection keep each other alive.
    const guint id =
        g_dbus_connection_register_object(export_->connection.get(), path, interface, &vtable,
                                          new WeakExport(export_), freeWeakExport, nullptr);
    if (id != 0) export_->registrations.push_back(id);
  }
}

StatusNotifierItem::~StatusNotifierItem() {
  // Called first, so that the bar drops its plain pointer before anything is torn down.
  if (gone_) gone_(this);
  // A bus call may still hold the state while this runs, for example when a menu selection
  // destroys the item; with these cleared it finds nobody to call.
  export_->owner = nullptr;
  export_->changed = nullptr;
  g_cancellable_cancel(export_->cancellable.get());
  if (!export_->connection) return;
  for (guint id : export_->registrations)
    g_dbus_connection_unregister_object(export_->connection.get(), id);
  // Closing drops the unique name: the watcher forgets the item.
  g_dbus_connection_close(export_->connection.get(), nullptr, nullptr, nullptr);
}

// Swaps in the new look before any signal goes out, so a host that reads the properties back gets
// the new values. Each signal is sent only for what differs, and an equal look sends nothing.
void StatusNotifierItem::setLook(StatusItemLook look) {
  Export& item = *export_;
  if (look == item.look) return;
  const StatusItemLook before = std::exchange(item.look, std::move(look));
  const StatusItemLook& now = item.look;
  if (before.title != now.title) item.emit(kItemPath, kItemInterface, "NewTitle", nullptr);
  if (before.iconFile != now.iconFile || before.iconName != now.iconName)
    item.emit(kItemPath, kItemInterface, "NewIcon", nullptr);
  if (before.toolTip != now.toolTip) item.emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
  if (before.label != now.label)
    item.emit(kItemPath, kItemInterface, "XAyatanaNewLabel",
              g_variant_new("(ss)", now.label.c_str(), ""));
  if (before.menu != now.menu) {
    // The first change takes the revision from 1 to 2 and sends (2, 0), where 0 is the root: the
    // whole layout is to be read again.
    ++item.revision;
    item.emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", item.revision, 0));
  }
}

bool StatusNotifierItem::shown() const {
  return export_->registered && export_->hostPresent && export_->hostPresent();
}

void StatusNotifierItem::watcherAppeared() {
  Export& item = *export_;
  ++item.watcherEpoch;
  if (!item.connection) return;
  const char* name = g_dbus_connection_get_unique_name(item.connection.get());
  if (name == nullptr) return;
  // The flag keeps the call from starting a watcher by itself. The present epoch travels with the
  // request, so that onRegistered can tell whether the watcher has changed since.
  g_dbus_connection_call(item.connection.get(), kWatcherService, kWatcherObject, kWatcherService,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", name), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs,
                         item.cancellable.get(), onRegistered,
                         new std::pair<WeakExport, std::uint64_t>(export_, item.watcherEpoch));
}

void StatusNotifierItem::watcherVanished() {
  // Raised before the flag drops, so that a reply still on its way cannot set it again.
  ++export_->watcherEpoch;
  export_->setRegistered(false);
}

std::string StatusNotifierItem::busName() const {
  if (!export_->connection) return {};
  const char* name = g_dbus_connection_get_unique_name(export_->connection.get());
  return name != nullptr ? name : "";
}

}  // namespace norvale
