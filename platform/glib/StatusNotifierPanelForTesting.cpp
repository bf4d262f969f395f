#include "platform/glib/StatusNotifierPanelForTesting.h"

#include <gio/gio.h>

#include <chrono>
#include <future>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"

namespace norvale {

namespace {

using namespace std::chrono_literals;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

GVariantPtr call(GLibTestLoop& loop, const std::string& service, const char* path,
                 const char* interface, const char* method, GVariant* parameters) {
  GVariant* sunk = parameters ? g_variant_ref_sink(parameters) : nullptr;
  auto reply = std::async(std::launch::async, [=] {
    GObjectPtr<GDBusConnection> bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    GVariant* answer =
        bus ? g_dbus_connection_call_sync(bus.get(), service.c_str(), path, interface, method, sunk,
                                          nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr)
            : nullptr;
    if (sunk) g_variant_unref(sunk);
    return answer;
  });
  loop.iterateUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }, 4000ms);
  return GVariantPtr::adopt(reply.get());
}

GVariantPtr property(GLibTestLoop& loop, const std::string& service, const char* name) {
  GVariantPtr reply = call(loop, service, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return {};
  GVariantPtr boxed = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
  return GVariantPtr::adopt(g_variant_get_variant(boxed.get()));
}

}  // namespace

std::string StatusNotifierPanelForTesting::text(const std::string& service, const char* name) {
  GVariantPtr value = property(loop_, service, name);
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)
             ? g_variant_get_string(value.get(), nullptr)
             : "<none>";
}

std::string StatusNotifierPanelForTesting::toolTip(const std::string& service) {
  GVariantPtr value = property(loop_, service, "ToolTip");
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(sa(iiay)ss)"))) return "<none>";
  const gchar* text = nullptr;
  g_variant_get_child(value.get(), 2, "&s", &text);
  return text;
}

bool StatusNotifierPanelForTesting::itemIsMenu(const std::string& service) {
  GVariantPtr value = property(loop_, service, "ItemIsMenu");
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value.get());
}

std::string StatusNotifierPanelForTesting::menuPath(const std::string& service) {
  GVariantPtr value = property(loop_, service, "Menu");
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)
             ? g_variant_get_string(value.get(), nullptr)
             : "<none>";
}

StatusNotifierPanelForTesting::Layout StatusNotifierPanelForTesting::layout(
    const std::string& service) {
  GVariantPtr reply = call(loop_, service, kMenuPath, kMenuInterface, "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  Layout layout;
  if (!reply) return layout;
  g_variant_get_child(reply.get(), 0, "u", &layout.revision);
  GVariantPtr root = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 1));
  GVariantPtr children = GVariantPtr::adopt(g_variant_get_child_value(root.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    GVariantPtr boxed = GVariantPtr::adopt(g_variant_get_child_value(children.get(), i));
    GVariantPtr node = GVariantPtr::adopt(g_variant_get_variant(boxed.get()));
    Entry entry;
    g_variant_get_child(node.get(), 0, "i", &entry.id);
    GVariantPtr properties = GVariantPtr::adopt(g_variant_get_child_value(node.get(), 1));
    const gchar* value = nullptr;
    if (g_variant_lookup(properties.get(), "type", "&s", &value)) entry.type = value;
    if (g_variant_lookup(properties.get(), "label", "&s", &value)) entry.label = value;
    gboolean enabled = FALSE;
    if (g_variant_lookup(properties.get(), "enabled", "b", &enabled)) entry.enabled = enabled;
    layout.entries.push_back(entry);
  }
  return layout;
}

void StatusNotifierPanelForTesting::click(const std::string& service, int id) {
  call(loop_, service, kMenuPath, kMenuInterface, "Event",
       g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
}

bool StatusNotifierPanelForTesting::aboutToShow(const std::string& service) {
  GVariantPtr reply =
      call(loop_, service, kMenuPath, kMenuInterface, "AboutToShow", g_variant_new("(i)", 0));
  gboolean update = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &update);
  return update;
}

}  // namespace norvale
