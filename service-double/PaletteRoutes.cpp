/*
 * Keeps folders in memory per workspace and answers the palette query over them. A request passes
 * the bearer check, then a strict body check, then a name filter; the page is cut from the
 * filtered list at the offset carried in the cursor. The route handler and the seeding calls share
 * one store behind one mutex, and the query relies on its caller to hold that mutex.
 */
#include "service-double/PaletteRoutes.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/crypto/UUID.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

struct Folder {
  std::string id;
  std::string name;
};

// Cursors look like "c1.<offset>.f": three dot-separated parts, as the
// strictest cursor readers want them.
std::string cursorFor(std::size_t offset) {
  return "c1." + std::to_string(offset) + ".f";
}

std::optional<std::size_t> offsetOf(const std::string& cursor) {
  // "c1.0.f" has 6 characters, the shortest possible cursor, and 16 leaves room for 11 digits,
  // which a 64-bit unsigned long holds, so stoul below does not overflow.
  if (cursor.size() < 6 || cursor.size() > 16 || !cursor.starts_with("c1.") ||
      !cursor.ends_with(".f"))
    return std::nullopt;
  // The prefix takes 3 characters and the suffix 2: "c1.50.f" is 7 long, so 2 characters from
  // index 3 give "50".
  const std::string digits = cursor.substr(3, cursor.size() - 5);
  // A leading zero is refused, so an offset has one spelling, the one cursorFor writes.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  return static_cast<std::size_t>(std::stoul(digits));
}

}  // namespace

class PaletteStore::Impl {
 public:
  mutable std::mutex mutex;
  std::map<std::string, std::vector<Folder>> folders;

  Reply query(const Request& request) {
    const json body = json::parse(request.body, nullptr, false);
    const std::set<std::string> names{"workspace_id", "query", "kinds", "cursor", "limit"};
    // Five members, all with known names, means none is missing. The reads below need that, since
    // operator[] on a const json must not be given an absent key.
    if (body.is_discarded() || !body.is_object() || body.size() != names.size())
      return Reply::error(400, "INVALID_REQUEST");
    for (const auto& [name, value] : body.items())
      if (!names.contains(name)) return Reply::error(400, "INVALID_REQUEST");
    const json& workspace = body["workspace_id"];
    const json& query = body["query"];
    const json& limit = body["limit"];
    if (!workspace.is_string() || !crypto::UUID::isCanonical(workspace.get<std::string>()) ||
        !query.is_string() || body["kinds"] != json::array({"FOLDER"}) ||
        !limit.is_number_integer() || limit.get<std::int64_t>() < 1 ||
        limit.get<std::int64_t>() > 50)
      return Reply::error(400, "INVALID_REQUEST");
    std::size_t offset = 0;
    if (body["cursor"].is_string()) {
      const std::optional<std::size_t> at = offsetOf(body["cursor"].get<std::string>());
      if (!at) return Reply::error(400, "CURSOR_INVALID");
      offset = *at;
    } else if (!body["cursor"].is_null()) {
      return Reply::error(400, "INVALID_REQUEST");
    }
    const std::string text = query.get<std::string>();
    // These point into the store's vector and stay valid because the mutex is held until the reply
    // is built.
    std::vector<const Folder*> found;
    if (auto held = folders.find(workspace.get<std::string>()); held != folders.end())
      for (const Folder& folder : held->second)
        if (folder.name.find(text) != std::string::npos) found.push_back(&folder);
    // An offset equal to the number found is allowed and gives an empty page. With 60 found,
    // offset 50 and limit 50, end is min(60, 100) = 60: ten items and a null cursor.
    if (offset > found.size()) return Reply::error(400, "CURSOR_INVALID");
    const std::size_t end = std::min(found.size(), offset + limit.get<std::size_t>());
    json items = json::array();
    for (std::size_t i = offset; i < end; ++i)
      items.push_back({{"kind", "FOLDER"},
                       {"id", found[i]->id},
                       {"label", found[i]->name},
                       {"secondary_text", "フォルダ"}});
    return Reply::json(200, {{"items", std::move(items)},
                             {"next_cursor", end < found.size() ? json(cursorFor(end)) : json()}});
  }
};

PaletteStore::PaletteStore() : impl_(std::make_unique<Impl>()) {}
PaletteStore::~PaletteStore() = default;

void PaletteStore::addFolder(const std::string& workspace, const std::string& id,
                             const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  std::vector<Folder>& held = impl_->folders[workspace];
  // A known id is renamed where it stands, so its place in the paging order does not move.
  for (Folder& folder : held)
    if (folder.id == id) {
      folder.name = name;
      return;
    }
  held.push_back({id, name});
}

int PaletteStore::folderCount(const std::string& workspace) const {
  std::lock_guard lock(impl_->mutex);
  const auto held = impl_->folders.find(workspace);
  return held == impl_->folders.end() ? 0 : static_cast<int>(held->second.size());
}

std::shared_ptr<PaletteStore> installPaletteRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts) {
  auto store = std::make_shared<PaletteStore>();
  service.route("POST", "/v1/palette/query", [store, accounts](const Request& request) {
    if (!accounts->userOf(request)) return Reply::error(401, "UNAUTHENTICATED");
    // Taken here because query does not lock for itself; std::mutex is not recursive, so locking
    // in both places would be an error.
    std::lock_guard lock(store->impl_->mutex);
    return store->impl_->query(request);
  });
  return store;
}

}  // namespace norvale::servicedouble
