/*
 * Keeps one JSON record per user and serves it as the GET and PATCH replies for profile details.
 * Both handlers resolve the bearer through the session accounts, then take the store's mutex and
 * work on the record, which is created from the session profile at first use. A PATCH is checked
 * completely before the first field is written, so a refused one leaves the fields and the version
 * as they were.
 */
#include "service-double/ProfileRoutes.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/crypto/UUID.h"
#include "base/text/UnicodeText.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

// A stored optional text: a string of at most `maximum` scalars, or null.
bool optionalText(const json& value, std::size_t maximum) {
  // The limit counts Unicode scalars, not bytes: "議事録" counts as 3 although it takes 9 bytes in
  // UTF-8. Text for which no count is returned is refused.
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  std::optional<std::size_t> count = unicodeScalarCount(value.get_ref<const std::string&>());
  return count && *count <= maximum;
}

}  // namespace

class ProfileStore::Impl {
 public:
  // The methods of Impl do not lock; their callers hold this mutex. It is not recursive, so
  // locking it inside them would break every caller.
  mutable std::mutex mutex;
  std::map<std::string, json> details;
  // Set by installProfileRoutes before it adds the routes; creating a record reads through it.
  std::shared_ptr<SessionAccounts> accounts;

  // Even a read creates the record. Later changes to the session profile do not reach a record
  // that exists. The reference stays valid when other users are added, because std::map does not
  // move its elements.
  json& of(const std::string& user) {
    auto found = details.find(user);
    if (found != details.end()) return found->second;
    const SessionAccounts::Profile profile = accounts->profileOf(user);
    json record = {{"user_id", user},
                   {"version", 0},
                   {"display_name", profile.displayName.value_or("")},
                   {"display_email", profile.displayEmail ? json(*profile.displayEmail) : json()},
                   {"job_title", nullptr},
                   {"company_name", nullptr},
                   {"linkedin_username", nullptr},
                   {"company_description", nullptr}};
    return details.emplace(user, std::move(record)).first->second;
  }

  Reply patch(const std::string& user, const Request& request) {
    json body = json::parse(request.body, nullptr, false);
    // Size 6 together with the six contains checks means exactly these keys. display_name needs
    // its own string check because optionalText accepts null.
    if (body.is_discarded() || !body.is_object() || body.size() != 6 ||
        !body.contains("expected_version") || !body["expected_version"].is_number_integer() ||
        !body.contains("display_name") || !body["display_name"].is_string() ||
        !optionalText(body["display_name"], 200) || !body.contains("job_title") ||
        !optionalText(body["job_title"], 200) || !body.contains("company_name") ||
        !optionalText(body["company_name"], 200) || !body.contains("linkedin_username") ||
        !optionalText(body["linkedin_username"], 100) || !body.contains("company_description") ||
        !optionalText(body["company_description"], 2000))
      return Reply::error(400, "INVALID_REQUEST");
    json& record = of(user);
    if (body["expected_version"] != record["version"]) return Reply::error(409, "VERSION_CONFLICT");
    // An empty optional text becomes null, but an empty display name stays "": sending "" for both
    // display_name and job_title stores "" and null.
    for (const char* key : {"display_name", "job_title", "company_name", "linkedin_username",
                            "company_description"}) {
      const json& value = body[key];
      record[key] = value.is_string() && value.get_ref<const std::string&>().empty() &&
                            std::string(key) != "display_name"
                        ? json()
                        : value;
    }
    record["version"] = record["version"].get<std::int64_t>() + 1;
    return Reply::json(200, record);
  }
};

ProfileStore::ProfileStore() : impl_(std::make_unique<Impl>()) {}
ProfileStore::~ProfileStore() = default;

json ProfileStore::detailsOf(const std::string& user) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->of(user);
}

std::int64_t ProfileStore::versionOf(const std::string& user) const {
  // Takes no lock here, since detailsOf locks and returns a copy.
  return detailsOf(user)["version"].get<std::int64_t>();
}

std::shared_ptr<ProfileStore> installProfileRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts) {
  auto store = std::make_shared<ProfileStore>();
  store->impl_->accounts = accounts;
  const char* path = "/v1/users/me/profile-details";
  // The handlers share ownership of the store, so it lives as long as the routes even if the
  // caller drops the returned pointer.
  service.route("GET", path, [store, accounts](const Request& request) {
    const std::optional<std::string> user = accounts->userOf(request);
    if (!user) return Reply::error(401, "UNAUTHENTICATED");
    std::lock_guard lock(store->impl_->mutex);
    return Reply::json(200, store->impl_->of(*user));
  });
  service.route("PATCH", path, [store, accounts](const Request& request) {
    const std::optional<std::string> user = accounts->userOf(request);
    if (!user) return Reply::error(401, "UNAUTHENTICATED");
    const std::optional<std::string> key = request.header("Idempotency-Key");
    if (!key || !crypto::UUID::isCanonical(*key)) return Reply::error(400, "INVALID_REQUEST");
    std::lock_guard lock(store->impl_->mutex);
    return store->impl_->patch(*user, request);
  });
  return store;
}

}  // namespace norvale::servicedouble
