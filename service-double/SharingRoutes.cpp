#include "service-double/SharingRoutes.h"

#include <map>
#include <mutex>

#include "base/crypto/Base64.h"
#include "base/crypto/SecureRandom.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using json = nlohmann::json;

// 32 random bytes in URL-safe base64 without padding: 43 characters.
std::string linkToken() {
  const std::vector<std::uint8_t> bytes = crypto::secureRandomBytes(32);
  std::string text =
      crypto::base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace

struct SharingStore::Impl {
  struct Link {
    std::string id;
    std::string audience;
    std::int64_t version = 0;
    std::string token;
  };
  mutable std::mutex mutex;
  std::map<std::string, Link> links;
  int changes = 0;

  static json view(const Link* link, const std::string& origin) {
    if (link == nullptr)
      return json{{"id", nullptr}, {"url", nullptr}, {"version", 0}, {"audience", "PRIVATE"}};
    return json{{"id", link->id},
                {"url", link->audience == "PRIVATE" ? json(nullptr)
                                                    : json(origin + "/share#token=" + link->token)},
                {"version", link->version},
                {"audience", link->audience}};
  }
};

SharingStore::SharingStore() : impl_(std::make_unique<Impl>()) {}
SharingStore::~SharingStore() = default;

std::optional<json> SharingStore::publicLink(const std::string& meetingID) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->links.find(meetingID);
  if (found == impl_->links.end()) return std::nullopt;
  return Impl::view(&found->second, "");
}

int SharingStore::changeCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->changes;
}

std::shared_ptr<SharingStore> installSharingRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts,
                                                   std::shared_ptr<MeetingStore> meetings) {
  auto store = std::make_shared<SharingStore>();
  auto handle = [&service, store, accounts, meetings](const Request& request) -> Reply {
    const std::optional<std::string> user = accounts->userOf(request);
    if (!user) return Reply::error(401, "UNAUTHENTICATED");
    const std::string& meetingID = request.pathParams.at("id");
    const std::optional<json> meeting = meetings->meeting(meetingID, *user);
    if (!meeting) return Reply::error(404, "NOT_FOUND");
    if (meeting->value("can_manage", false) != true)
      return Reply::error(403, "PUBLIC_LINK_FORBIDDEN");
    SharingStore::Impl& impl = *store->impl_;
    std::lock_guard lock(impl.mutex);
    auto found = impl.links.find(meetingID);
    SharingStore::Impl::Link* link = found == impl.links.end() ? nullptr : &found->second;
    if (request.method == "GET")
      return Reply::json(200, SharingStore::Impl::view(link, service.baseURL()));

    const json body = json::parse(request.body, nullptr, false);
    const std::optional<std::int64_t> expected =
        body.is_object() ? integer(member(body, "expected_version"), 0, kMaxSafeInteger - 2)
                         : std::nullopt;
    if (!body.is_object() || !keys(body, {"audience", "expected_version"}) || !expected ||
        !oneOf(member(body, "audience"), {"PRIVATE", "WORKSPACE", "PUBLIC"}))
      return Reply::error(400, "INVALID_REQUEST");
    if (*expected != (link ? link->version : 0))
      return Reply::error(409, "PUBLIC_LINK_VERSION_CONFLICT");
    if (!link) {
      link = &impl.links[meetingID];
      link->id = crypto::UUID::random().lowercaseString();
      link->token = linkToken();
    }
    link->audience = body["audience"].get<std::string>();
    link->version = *expected + 1;
    ++impl.changes;
    return Reply::json(200, SharingStore::Impl::view(link, service.baseURL()));
  };
  service.route("GET", "/v1/meetings/{id}/public-link", handle);
  service.route("PUT", "/v1/meetings/{id}/public-link", handle);
  return store;
}

}  // namespace norvale::servicedouble
