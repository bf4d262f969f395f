#include "platform/libsecret/SecretServiceGenericPasswordStore.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/glib/GLibPtr.h"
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

void unrefSecretValue(SecretValue* value) {
  secret_value_unref(value);
}
using ValuePtr = GLibPtr<SecretValue, unrefSecretValue>;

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

// Throws `error` (which may be null) as our error.
[[noreturn]] void throwStoreError(GErrorPtr error, std::string_view what) {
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

// How long a call that may not prompt may take in all.
constexpr std::chrono::milliseconds unpromptedLimit{2000};

// The cancellable of one call; with a limit, cancelled from a watchdog
// thread once the limit has passed (a synchronous libsecret call runs its
// own loop, so no timer of the caller's loop could fire meanwhile).
class CallBound {
 public:
  explicit CallBound(std::optional<std::chrono::milliseconds> limit)
      : cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    if (!limit) return;
    watchdog_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!finished_.wait_for(lock, *limit, [this] { return done_; })) {
        g_cancellable_cancel(cancellable_.get());
      }
    });
  }
  ~CallBound() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }
  CallBound(const CallBound&) = delete;
  CallBound& operator=(const CallBound&) = delete;

  GCancellable* get() const { return cancellable_.get(); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread watchdog_;
};

// What every call needs: the connection to the Secret Service (libsecret
// shares one per process), the item's attributes, and whether the call may
// ask the user to unlock the keyring.
struct ItemQuery {
  GObjectPtr<SecretService> service;
  GHashTablePtr attributes;
  std::string label;
  bool mayPrompt = true;
  GCancellable* cancellable = nullptr;
};

ItemQuery queryFor(const GenericPasswordItem& item, bool mayPrompt, const CallBound& bound) {
  // Attribute values travel as D-Bus strings: UTF-8 without NUL bytes
  // (g_utf8_validate refuses NUL within the given length).
  for (const std::string* part : {&item.service, &item.account}) {
    if (!g_utf8_validate(part->data(), static_cast<gssize>(part->size()), nullptr)) {
      throwRefused("an item name that is not plain UTF-8 text");
    }
  }
  ItemQuery query;
  query.mayPrompt = mayPrompt;
  query.cancellable = bound.get();
  GErrorPtr error;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, query.cancellable, error.out());
  if (!service) {
    throw SecretStoreError(SecretStoreError::Kind::unavailable,
                           std::string("no Secret Service") +
                               (error ? std::string(": ") + error->message : std::string()));
  }
  query.service = GObjectPtr<SecretService>::adopt(service);
  query.attributes = GHashTablePtr::adopt(
      secret_attributes_build(genericPasswordSchema(), "service", item.service.c_str(), "account",
                              item.account.c_str(), nullptr));
  if (!query.attributes) throwRefused("the item's attributes could not be built");
  query.label = item.service + " (" + item.account + ")";
  return query;
}

// Each item of the list holds a reference.
GObjectListPtr search(const ItemQuery& query, int flags) {
  // Without a prompt, locked items are found too, and refused below.
  if (!query.mayPrompt) flags = (flags & ~SECRET_SEARCH_UNLOCK) | SECRET_SEARCH_ALL;
  GErrorPtr error;
  auto items = GObjectListPtr::adopt(secret_service_search_sync(
      query.service.get(), genericPasswordSchema(), query.attributes.get(),
      static_cast<SecretSearchFlags>(flags), query.cancellable, error.out()));
  if (error) throwStoreError(std::move(error), "search");
  return items;
}

ValuePtr secretValue(std::span<const std::uint8_t> bytes) {
  static const char empty = '\0';
  const char* data = bytes.empty() ? &empty : reinterpret_cast<const char*>(bytes.data());
  return ValuePtr::adopt(
      secret_value_new(data, static_cast<gssize>(bytes.size()), valueContentType));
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
  GErrorPtr error;
  auto reply = GVariantPtr::adopt(g_dbus_proxy_call_sync(
      G_DBUS_PROXY(query.service.get()), "SearchItems", g_variant_new("(a{ss})", &attributes),
      G_DBUS_CALL_FLAGS_NONE, -1, query.cancellable, error.out()));
  if (!reply) throwStoreError(std::move(error), "search");
  std::vector<std::string> paths;
  GVariantIter* unlocked = nullptr;
  GVariantIter* locked = nullptr;
  g_variant_get(reply.get(), "(aoao)", &unlocked, &locked);
  for (GVariantIter* list : {unlocked, locked}) {
    const gchar* path = nullptr;
    while (g_variant_iter_next(list, "&o", &path)) paths.emplace_back(path);
    g_variant_iter_free(list);
  }
  return paths;
}

// The user's default collection, unlocked (which may prompt).
GObjectPtr<SecretCollection> unlockedDefaultCollection(const ItemQuery& query) {
  GErrorPtr error;
  SecretCollection* raw =
      secret_collection_for_alias_sync(query.service.get(), SECRET_COLLECTION_DEFAULT,
                                       SECRET_COLLECTION_NONE, query.cancellable, error.out());
  if (error) throwStoreError(std::move(error), "default collection");
  if (!raw) throwRefused("no default collection");
  auto collection = GObjectPtr<SecretCollection>::adopt(raw);
  if (secret_collection_get_locked(collection.get())) {
    if (!query.mayPrompt) throwRefused("the keyring is locked");
    GList objects{};
    objects.data = collection.get();
    gint unlocked = secret_service_unlock_sync(query.service.get(), &objects, query.cancellable,
                                               nullptr, error.out());
    if (error) throwStoreError(std::move(error), "unlock");
    if (unlocked < 1) throwRefused("the default collection stays locked");
  }
  return collection;
}

std::optional<std::chrono::milliseconds> boundFor(
    SecretServiceGenericPasswordStore::Unlocking unlocking) {
  if (unlocking == SecretServiceGenericPasswordStore::Unlocking::never) return unpromptedLimit;
  return std::nullopt;
}

// A call that may not prompt touches no locked item: changing one would ask
// for the keyring's password.
void refuseLocked(const ItemQuery& query, const GObjectListPtr& items) {
  if (query.mayPrompt) return;
  for (GList* node = items.get(); node; node = node->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) {
      throwRefused("the keyring is locked");
    }
  }
}

}  // namespace

std::vector<std::string> SecretServiceGenericPasswordStore::accounts(const std::string& service) {
  const CallBound bound(boundFor(unlocking_));
  // The query's account attribute is replaced: only the service narrows.
  ItemQuery query = queryFor({service, ""}, false, bound);
  query.attributes = GHashTablePtr::adopt(
      secret_attributes_build(genericPasswordSchema(), "service", service.c_str(), nullptr));
  if (!query.attributes) throwRefused("the search's attributes could not be built");
  // Attributes of a locked item are readable: a listing never unlocks.
  GObjectListPtr items = search(query, SECRET_SEARCH_ALL);
  std::vector<std::string> found;
  for (GList* node = items.get(); node; node = node->next) {
    auto attributes =
        GHashTablePtr::adopt(secret_item_get_attributes(static_cast<SecretItem*>(node->data)));
    const auto* account =
        attributes ? static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account"))
                   : nullptr;
    if (account) found.emplace_back(account);
  }
  return found;
}

GenericPasswordStore::Match SecretServiceGenericPasswordStore::copyMatching(
    const GenericPasswordItem& item) {
  const CallBound bound(boundFor(unlocking_));
  ItemQuery query = queryFor(item, unlocking_ == Unlocking::mayPrompt, bound);
  GObjectListPtr items = search(query, SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return Match{itemNotFound, {}};
  auto* found = static_cast<SecretItem*>(items->data);
  if (secret_item_get_locked(found)) throwRefused("the keyring is locked");
  auto value = ValuePtr::adopt(secret_item_get_secret(found));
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
  const CallBound bound(boundFor(unlocking_));
  ItemQuery query = queryFor(item, unlocking_ == Unlocking::mayPrompt, bound);
  GObjectListPtr items = search(query, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  if (!items) return itemNotFound;
  refuseLocked(query, items);
  ValuePtr secret = secretValue(value);
  for (GList* node = items.get(); node; node = node->next) {
    GErrorPtr error;
    if (!secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), secret.get(),
                                     query.cancellable, error.out())) {
      throwStoreError(std::move(error), "update");
    }
  }
  return success;
}

std::int32_t SecretServiceGenericPasswordStore::add(const GenericPasswordItem& item,
                                                    std::span<const std::uint8_t> value) {
  const CallBound bound(boundFor(unlocking_));
  ItemQuery query = queryFor(item, unlocking_ == Unlocking::mayPrompt, bound);
  if (!itemPaths(query, item).empty()) return duplicateItem;

  GObjectPtr<SecretCollection> collection = unlockedDefaultCollection(query);
  ValuePtr secret = secretValue(value);
  GErrorPtr error;
  SecretItem* raw = secret_item_create_sync(
      collection.get(), genericPasswordSchema(), query.attributes.get(), query.label.c_str(),
      secret.get(), SECRET_ITEM_CREATE_NONE, query.cancellable, error.out());
  if (!raw) throwStoreError(std::move(error), "create");
  auto created = GObjectPtr<SecretItem>::adopt(raw);

  // Another add may have raced ours between the look and the create. Ours
  // yields whenever another item exists, so at most one add wins.
  const std::string ownPath = objectPath(created.get());
  for (const std::string& path : itemPaths(query, item)) {
    if (path == ownPath) continue;
    if (!secret_item_delete_sync(created.get(), query.cancellable, error.out())) {
      throwStoreError(std::move(error), "removing a racing duplicate");
    }
    return duplicateItem;
  }
  return success;
}

std::int32_t SecretServiceGenericPasswordStore::remove(const GenericPasswordItem& item) {
  const CallBound bound(boundFor(unlocking_));
  ItemQuery query = queryFor(item, unlocking_ == Unlocking::mayPrompt, bound);
  GObjectListPtr items = search(query, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  if (!items) return itemNotFound;
  refuseLocked(query, items);
  for (GList* node = items.get(); node; node = node->next) {
    GErrorPtr error;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), query.cancellable,
                                 error.out())) {
      throwStoreError(std::move(error), "remove");
    }
  }
  return success;
}

}  // namespace norvale
