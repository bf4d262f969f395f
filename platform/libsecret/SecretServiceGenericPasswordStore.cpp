#include "platform/libsecret/SecretServiceGenericPasswordStore.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glib/GObjectPtr.h"
#include "platform/secrets/SecretStoreError.h"

namespace norvale {

namespace {

// Our own schema: items made by other programs, even with the same
// attribute names, are never matched.
const SecretSchema* genericPasswordSchema() {
  static const SecretSchema schema = {
      .name = "jp.norvale.GenericPassword",
      .flags = SECRET_SCHEMA_NONE,
      .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      .reserved = 0,
      .reserved1 = nullptr,
      .reserved2 = nullptr,
      .reserved3 = nullptr,
      .reserved4 = nullptr,
      .reserved5 = nullptr,
      .reserved6 = nullptr,
      .reserved7 = nullptr,
  };
  return &schema;
}

constexpr const char* valueContentType = "application/octet-stream";

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// A list of SecretItem, each holding a reference.
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// Errors that say the Secret Service could not be reached at all, as
// opposed to a refusal of one call (locked, no such object, ...).
bool unreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

// Takes ownership of `raw` and throws it as our error.
[[noreturn]] void throwStoreError(GError* raw, std::string_view what) {
  ErrorPtr error(raw);
  std::string detail(what);
  auto kind = SecretStoreError::Kind::refused;
  if (error) {
    if (unreachable(error.get())) kind = SecretStoreError::Kind::unavailable;
    detail += ": ";
    detail += error->message;
  }
  throw SecretStoreError(kind, std::move(detail));
}

[[noreturn]] void throwRefused(std::string detail) {
  throw SecretStoreError(SecretStoreError::Kind::refused, std::move(detail));
}

// What every call needs: the connection to the Secret Service (libsecret
// shares one per process) and the item's attributes.
struct ItemQuery {
  GObjectPtr<SecretService> service;
  AttributesPtr attributes;
  std::string label;
};

ItemQuery queryFor(const GenericPasswordItem& item) {
  // Attribute values travel as D-Bus strings: UTF-8 without NUL bytes
  // (g_utf8_validate refuses NUL within the given length).
  for (const std::string* part : {&item.service, &item.account}) {
    if (!g_utf8_validate(part->data(), static_cast<gssize>(part->size()), nullptr)) {
      throwRefused("an item name that is not plain UTF-8 text");
    }
  }
  ItemQuery query;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) {
    ErrorPtr owned(error);
    throw SecretStoreError(SecretStoreError::Kind::unavailable,
                           std::string("no Secret Service") +
                               (owned ? std::string(": ") + owned->message : std::string()));
  }
  query.service = GObjectPtr<SecretService>::adopt(service);
  query.attributes.reset(secret_attributes_build(genericPasswordSchema(), "service",
                                                 item.service.c_str(), "account",
                                                 item.account.c_str(), nullptr));
  if (!query.attributes) throwRefused("the item's attributes could not be built");
  query.label = item.service + " (" + item.account + ")";
  return query;
}

ItemList search(const ItemQuery& query, int flags) {
  GError* error = nullptr;
  GList* items = secret_service_search_sync(query.service.get(), genericPasswordSchema(),
                                            query.attributes.get(),
                                            static_cast<SecretSearchFlags>(flags), nullptr, &error);
  if (error) {
    g_list_free_full(items, g_object_unref);
    throwStoreError(error, "search");
  }
  return ItemList(items);
}

ValuePtr secretValue(std::span<const std::uint8_t> bytes) {
  static const char empty = '\0';
  const char* data = bytes.empty() ? &empty : reinterpret_cast<const char*>(bytes.data());
  return ValuePtr(secret_value_new(data, static_cast<gssize>(bytes.size()), valueContentType));
}

std::string objectPath(SecretItem* item) {
  const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  return path ? path : "";
}

// The object paths of the matching items, locked or not, from the Secret
// Service's own SearchItems. Unlike a libsecret search it loads no item, so
// an item that another process deletes meanwhile is no error.
std::vector<std::string> itemPaths(const ItemQuery& query, const GenericPasswordItem& item) {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  // libsecret stores the schema name under this attribute.
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", genericPasswordSchema()->name);
  g_variant_builder_add(&attributes, "{ss}", "service", item.service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", item.account.c_str());
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(query.service.get()), "SearchItems",
                                           g_variant_new("(a{ss})", &attributes),
                                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) throwStoreError(error, "search");
  std::vector<std::string> paths;
  GVariantIter* unlocked = nullptr;
  GVariantIter* locked = nullptr;
  g_variant_get(reply, "(aoao)", &unlocked, &locked);
  for (GVariantIter* list : {unlocked, locked}) {
    const gchar* path = nullptr;
    while (g_variant_iter_next(list, "&o", &path)) paths.emplace_back(path);
    g_variant_iter_free(list);
  }
  g_variant_unref(reply);
  return paths;
}

// The user's default collection, unlocked (which may prompt).
GObjectPtr<SecretCollection> unlockedDefaultCollection(const ItemQuery& query) {
  GError* error = nullptr;
  SecretCollection* raw = secret_collection_for_alias_sync(
      query.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error) throwStoreError(error, "default collection");
  if (!raw) throwRefused("no default collection");
  auto collection = GObjectPtr<SecretCollection>::adopt(raw);
  if (secret_collection_get_locked(collection.get())) {
    GList objects{};
    objects.data = collection.get();
    gint unlocked =
        secret_service_unlock_sync(query.service.get(), &objects, nullptr, nullptr, &error);
    if (error) throwStoreError(error, "unlock");
    if (unlocked < 1) throwRefused("the default collection stays locked");
  }
  return collection;
}

}  // namespace

GenericPasswordStore::Match SecretServiceGenericPasswordStore::copyMatching(
    const GenericPasswordItem& item) {
  ItemQuery query = queryFor(item);
  ItemList items = search(query, SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return Match{itemNotFound, {}};
  auto* found = static_cast<SecretItem*>(items->data);
  ValuePtr value(secret_item_get_secret(found));
  if (!value) throwRefused("the item is locked or its value could not be loaded");
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  Match match{success, {}};
  match.value.assign(reinterpret_cast<const std::uint8_t*>(data),
                     reinterpret_cast<const std::uint8_t*>(data) + length);
  return match;
}

std::int32_t SecretServiceGenericPasswordStore::update(const GenericPasswordItem& item,
                                                       std::span<const std::uint8_t> value) {
  ItemQuery query = queryFor(item);
  ItemList items = search(query, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  if (!items) return itemNotFound;
  ValuePtr secret = secretValue(value);
  for (GList* node = items.get(); node; node = node->next) {
    GError* error = nullptr;
    if (!secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), secret.get(), nullptr,
                                     &error)) {
      throwStoreError(error, "update");
    }
  }
  return success;
}

std::int32_t SecretServiceGenericPasswordStore::add(const GenericPasswordItem& item,
                                                    std::span<const std::uint8_t> value) {
  ItemQuery query = queryFor(item);
  if (!itemPaths(query, item).empty()) return duplicateItem;

  GObjectPtr<SecretCollection> collection = unlockedDefaultCollection(query);
  ValuePtr secret = secretValue(value);
  GError* error = nullptr;
  SecretItem* raw = secret_item_create_sync(collection.get(), genericPasswordSchema(),
                                            query.attributes.get(), query.label.c_str(),
                                            secret.get(), SECRET_ITEM_CREATE_NONE, nullptr, &error);
  if (!raw) throwStoreError(error, "create");
  auto created = GObjectPtr<SecretItem>::adopt(raw);

  // Another add may have raced ours between the look and the create. Ours
  // yields whenever another item exists, so at most one add wins.
  const std::string ownPath = objectPath(created.get());
  for (const std::string& path : itemPaths(query, item)) {
    if (path == ownPath) continue;
    if (!secret_item_delete_sync(created.get(), nullptr, &error)) {
      throwStoreError(error, "removing a racing duplicate");
    }
    return duplicateItem;
  }
  return success;
}

std::int32_t SecretServiceGenericPasswordStore::remove(const GenericPasswordItem& item) {
  ItemQuery query = queryFor(item);
  ItemList items = search(query, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  if (!items) return itemNotFound;
  for (GList* node = items.get(); node; node = node->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &error)) {
      throwStoreError(error, "remove");
    }
  }
  return success;
}

}  // namespace norvale
