/*
 * Serves the sharing endpoints of the double from one in-memory SharingStore: a public link for
 * each meeting, direct grants, and the people who can be granted. A request is first tied to a
 * user, then to a meeting that user can manage, and after that the handler takes the store's mutex
 * and reads or changes Impl directly. Both PUT routes use optimistic versions: the caller sends
 * the version it last saw, 0 for nothing yet, and a mismatch is a 409 that changes nothing. Tests
 * and seedFixtureSharing fill the same store through its public methods, which skip the version
 * check and leave the change counters alone.
 */
#include "service-double/SharingRoutes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

#include "base/crypto/Base64.h"
#include "base/crypto/SecureRandom.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "service-double/FixtureSeed.h"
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
  // 32 bytes are ten groups of three and two left over, so base64 gives 44 characters with one '='
  // at the end, and 43 once it is dropped.
  const std::vector<std::uint8_t> bytes = crypto::secureRandomBytes(32);
  std::string text =
      crypto::base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  // '+' and '/' are replaced one for one, so the length stays 43 and the token can stand in a URL
  // fragment without escaping.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// The single list that validation, addGrant and the effective access in changeGrant loop over. A
// key added here becomes required in each PUT /v1/grants body and starts as false in addGrant.
const std::vector<std::string>& capabilityKeys() {
  static const std::vector<std::string> keys = {
      "summary_read",    "evidence_read", "transcript_read", "edit_note",
      "edit_transcript", "audio_play",    "audio_export"};
  return keys;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// the bytes of UTF-8 text can be where char is signed.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Exactly the seven keys, each a boolean, and the switches consistent: the
// summary and evidence always readable, note editing exactly for a
// collaborator, transcript editing only with reading, export only with play.
bool capabilitiesValid(const json* value, const std::string& role) {
  // The size check together with the loop below means exactly these keys: with seven members and
  // all seven names found, there is no room for an extra one.
  if (value == nullptr || !value->is_object() || value->size() != capabilityKeys().size())
    return false;
  for (const std::string& key : capabilityKeys())
    if (!value->contains(key) || !(*value)[key].is_boolean()) return false;
  const auto on = [value](const char* key) { return (*value)[key].get<bool>(); };
  // The note switch must equal the role test, so a VIEWER with edit_note on fails and so does a
  // COLLABORATOR with it off. The last two lines are implications: edit_transcript on with
  // transcript_read off fails, while edit_transcript off passes either way.
  return on("summary_read") && on("evidence_read") && on("edit_note") == (role == "COLLABORATOR") &&
         (!on("edit_transcript") || on("transcript_read")) &&
         (!on("audio_export") || on("audio_play"));
}

}  // namespace

// All state of the store, guarded by the one mutex below. The helpers here and the free functions
// that take an Impl& do not lock; their caller must hold the mutex. The mutex is not recursive, so
// code that holds it must not call the public SharingStore methods, which lock it again.
struct SharingStore::Impl {
  struct Person {
    std::string id;
    std::string label;
    std::vector<std::string> aliases;
  };
  struct Grant {
    std::string id;
    std::string principalID;
    std::string role;
    std::string state;
    std::int64_t version = 1;
    json capabilities;
  };
  // Kept in the order added, which is also the order queryTargets lists and pages them in.
  std::vector<Person> people;
  // By meeting, then by principal, in the order they were granted.
  std::map<std::string, std::vector<Grant>> grants;
  // Moved only by changeGrant; grants placed with addGrant are not counted.
  int grantChanges = 0;

  // Finds a grant whatever its state, so changeGrant can revive a revoked one under its old id and
  // go on from its version. The pointer leads into the meeting's vector and may dangle after the
  // next push_back there.
  Grant* findGrant(const std::string& meetingID, const std::string& principalID) {
    auto found = grants.find(meetingID);
    if (found == grants.end()) return nullptr;
    for (Grant& grant : found->second)
      if (grant.principalID == principalID) return &grant;
    return nullptr;
  }
  static json grantView(const Grant& grant) {
    return json{
        {"id", grant.id},           {"principal", {{"kind", "USER"}, {"id", grant.principalID}}},
        {"role", grant.role},       {"state", grant.state},
        {"version", grant.version}, {"capabilities", grant.capabilities}};
  }
  // The label is compared byte for byte, the aliases with both sides lowered: "sato" finds the
  // alias "Sato Ken", but a Latin label would need the exact case.
  bool matches(const Person& person, const std::string& query) const {
    if (person.label.find(query) != std::string::npos) return true;
    const std::string folded = lower(query);
    return std::any_of(person.aliases.begin(), person.aliases.end(), [&](const std::string& alias) {
      return lower(alias).find(folded) != std::string::npos;
    });
  }

  struct Link {
    std::string id;
    std::string audience;
    // 0 holds only between the entry's creation and the end of the call that made it; both setLink
    // and the PUT handler raise it to at least 1 before they release the mutex.
    std::int64_t version = 0;
    std::string token;
  };
  mutable std::mutex mutex;
  std::map<std::string, Link> links;
  // Moved only by an accepted PUT of the link, not by setLink.
  int changes = 0;

  // A null link stands for one that was never made, and its version 0 is what the first PUT must
  // send as expected_version.
  static json view(const Link* link, const std::string& origin) {
    if (link == nullptr)
      return json{{"id", nullptr}, {"url", nullptr}, {"version", 0}, {"audience", "PRIVATE"}};
    // PRIVATE only hides the URL. The token stays in the link, so going from PUBLIC to PRIVATE and
    // back shows the same address again.
    return json{{"id", link->id},
                {"url", link->audience == "PRIVATE" ? json(nullptr)
                                                    : json(origin + "/share#token=" + link->token)},
                {"version", link->version},
                {"audience", link->audience}};
  }
};

SharingStore::SharingStore() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because the unique_ptr cannot delete the type that the
// header only declares.
SharingStore::~SharingStore() = default;

std::optional<json> SharingStore::publicLink(const std::string& meetingID) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->links.find(meetingID);
  if (found == impl_->links.end()) return std::nullopt;
  // With an empty origin the url starts at "/share#token=", unlike the PUT and GET replies, which
  // put the service's base URL in front.
  return Impl::view(&found->second, "");
}

int SharingStore::changeCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->changes;
}

void SharingStore::addPerson(const std::string& id, const std::string& label,
                             std::vector<std::string> aliases) {
  std::lock_guard lock(impl_->mutex);
  impl_->people.push_back({id, label, std::move(aliases)});
}

// Appends without looking for an earlier grant or a known person. Call it once for each meeting
// and principal, as findGrant returns the first match, and add the person too if queryTargets is
// to list them.
void SharingStore::addGrant(const std::string& meetingID, const std::string& principalID,
                            const std::string& role) {
  std::lock_guard lock(impl_->mutex);
  json capabilities = json::object();
  for (const std::string& key : capabilityKeys()) capabilities[key] = false;
  capabilities["summary_read"] = true;
  capabilities["evidence_read"] = true;
  capabilities["transcript_read"] = true;
  capabilities["edit_note"] = role == "COLLABORATOR";
  // The values follow the field order of Grant: id, principal, role, state, version, capabilities.
  impl_->grants[meetingID].push_back(Impl::Grant{crypto::UUID::random().lowercaseString(),
                                                 principalID, role, "ACTIVE", 1,
                                                 std::move(capabilities)});
}

void SharingStore::setLink(const std::string& meetingID, const std::string& audience) {
  std::lock_guard lock(impl_->mutex);
  // operator[] makes an empty Link on first use, and the empty id below is the sign that id and
  // token must still be created. Later calls keep both and change only audience and version.
  Impl::Link& link = impl_->links[meetingID];
  if (link.id.empty()) {
    link.id = crypto::UUID::random().lowercaseString();
    link.token = linkToken();
  }
  link.audience = audience;
  ++link.version;
}

std::optional<json> SharingStore::grant(const std::string& meetingID,
                                        const std::string& principalID) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::Grant* found = impl_->findGrant(meetingID, principalID);
  if (found == nullptr) return std::nullopt;
  return Impl::grantView(*found);
}

int SharingStore::grantChangeCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->grantChanges;
}

namespace {

// GET /v1/meetings/{id}/grants.
Reply listGrants(SharingStore::Impl& impl, const std::string& meetingID) {
  json list = json::array();
  // Uses find, not operator[], so that reading a meeting without grants adds no entry; it answers
  // an empty list. Revoked grants are listed too, with their state.
  if (auto found = impl.grants.find(meetingID); found != impl.grants.end())
    for (const SharingStore::Impl::Grant& grant : found->second)
      list.push_back(SharingStore::Impl::grantView(grant));
  return Reply::json(200, json{{"grants", list}});
}

// POST /v1/share-targets/query: the note's grant holders for an empty
// query, else the people whose name or alias holds it (not the caller).
Reply queryTargets(SharingStore::Impl& impl, const json& body, const std::string& user) {
  const json* resource = member(body, "resource");
  const json* query = member(body, "query");
  const json* cursor = member(body, "cursor");
  const std::optional<std::int64_t> limit = integer(member(body, "limit"), 1, 20);
  // The cursor key must be present even for the first page, where it is null. A query of "" is
  // valid and selects the grant holders.
  if (!keys(body, {"resource", "query", "cursor", "limit"}) || resource == nullptr ||
      !keys(*resource, {"kind", "id"}) || !oneOf(member(*resource, "kind"), {"NOTE"}) ||
      query == nullptr || !query->is_string() || cursor == nullptr ||
      !(cursor->is_null() || cursor->is_string()) || !limit)
    return Reply::error(400, "INVALID_REQUEST");
  const std::string text = query->get<std::string>();
  const std::string meetingID =
      (*resource)["id"].is_string() ? (*resource)["id"].get<std::string>() : std::string();
  // Counts code points by skipping UTF-8 continuation bytes, which look like 10xxxxxx. One kanji
  // is three bytes but counts as 1 and is refused, two kanji count as 2 and pass, and an empty
  // query counts as 0.
  std::size_t scalars = 0;
  for (unsigned char c : text) scalars += (c & 0xC0) != 0x80;
  if (scalars == 1) return Reply::error(400, "QUERY_TOO_SHORT");
  std::size_t offset = 0;
  // The cursor is "p:" and a position in the filtered list, so "p:20" resumes at the 21st match.
  // People are only ever appended, so the positions for a text query stay the same between pages.
  if (cursor->is_string()) {
    const std::string& value = cursor->get_ref<const std::string&>();
    const std::optional<std::uint64_t> parsed =
        value.starts_with("p:") ? decimalDigits(value.substr(2)) : std::nullopt;
    if (!parsed) return Reply::error(400, "CURSOR_INVALID");
    offset = static_cast<std::size_t>(*parsed);
  }
  std::vector<const SharingStore::Impl::Person*> found;
  for (const SharingStore::Impl::Person& person : impl.people) {
    if (person.id == user) continue;
    const bool listed =
        text.empty() ? impl.findGrant(meetingID, person.id) != nullptr : impl.matches(person, text);
    if (listed) found.push_back(&person);
  }
  json items = json::array();
  for (std::size_t i = offset; i < found.size() && items.size() < static_cast<std::size_t>(*limit);
       ++i)
    items.push_back({{"kind", "USER"}, {"id", found[i]->id}, {"label", found[i]->label}});
  // With 25 matches and a limit of 20, the first page ends with next = 20 and gives "p:20"; the
  // second holds 5, next is 25, and the cursor is null. An offset beyond the end gives no items
  // and a null cursor.
  const std::size_t next = offset + items.size();
  return Reply::json(
      200, json{{"items", items},
                {"next_cursor",
                 next < found.size() ? json("p:" + std::to_string(next)) : json(nullptr)}});
}

// PUT /v1/grants.
Reply changeGrant(SharingStore::Impl& impl, const json& body, const std::string& meetingID) {
  const json* principal = member(body, "principal");
  const std::optional<std::int64_t> expected =
      integer(member(body, "expected_version"), 0, kMaxSafeInteger - 2);
  // The checks run from shape (400) to capabilities (422), person (404), version and state (409),
  // and nothing is changed until all have passed.
  if (!keys(body,
            {"resource", "principal", "role", "capabilities", "expected_version", "action"}) ||
      principal == nullptr || !keys(*principal, {"kind", "id"}) ||
      !oneOf(member(*principal, "kind"), {"USER"}) || !stringAt(*principal, "id") ||
      !oneOf(member(body, "role"), {"VIEWER", "COLLABORATOR"}) ||
      !oneOf(member(body, "action"), {"UPSERT", "REVOKE"}) || !expected)
    return Reply::error(400, "INVALID_REQUEST");
  const std::string principalID = *stringAt(*principal, "id");
  const std::string role = body["role"].get<std::string>();
  if (!capabilitiesValid(member(body, "capabilities"), role))
    return Reply::error(422, "INVALID_CAPABILITIES");
  if (std::none_of(impl.people.begin(), impl.people.end(),
                   [&](const auto& person) { return person.id == principalID; }))
    return Reply::error(404, "PRINCIPAL_NOT_FOUND");
  SharingStore::Impl::Grant* grant = impl.findGrant(meetingID, principalID);
  // A person without a grant counts as version 0. A stale revoke therefore gets the version
  // conflict, and GRANT_NOT_ACTIVE is reached only when the version fits.
  if (*expected != (grant ? grant->version : 0)) return Reply::error(409, "GRANT_VERSION_CONFLICT");
  const bool revoke = body["action"] == "REVOKE";
  if (revoke && (grant == nullptr || grant->state != "ACTIVE"))
    return Reply::error(409, "GRANT_NOT_ACTIVE");
  if (grant == nullptr) {
    // Starts at version 0 with null capabilities as placeholders; the shared lines below fill them
    // in and bring the version to 1.
    impl.grants[meetingID].push_back(
        {crypto::UUID::random().lowercaseString(), principalID, role, "ACTIVE", 0, json()});
    grant = &impl.grants[meetingID].back();
  }
  grant->role = role;
  grant->state = revoke ? "REVOKED" : "ACTIVE";
  grant->capabilities = body["capabilities"];
  // A new grant goes from 0 to 1, a revoke that expects 1 makes it 2, and a later UPSERT that
  // expects 2 makes it 3 under the same id. The upper bound on expected_version leaves room for
  // this step.
  grant->version = *expected + 1;
  ++impl.grantChanges;
  // What the person may still do by any route: the grant, else a link of
  // the workspace or the public lets them read the summary.
  json access = json::object();
  // A revoke still stores the capabilities it was sent, but reports each of them as false here.
  for (const std::string& key : capabilityKeys())
    access[key] = !revoke && grant->capabilities[key].get<bool>();
  if (revoke)
    if (auto link = impl.links.find(meetingID);
        link != impl.links.end() && link->second.audience != "PRIVATE")
      access["summary_read"] = true;
  return Reply::json(
      200, json{{"id", grant->id}, {"version", grant->version}, {"effective_access", access}});
}

}  // namespace

std::shared_ptr<SharingStore> installSharingRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts,
                                                   std::shared_ptr<MeetingStore> meetings) {
  auto store = std::make_shared<SharingStore>();
  // One handler serves both GET and PUT of the link. It holds the service by reference, so the
  // service must outlive it, and shares ownership of the store, accounts and meetings.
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
    // The pointer stays valid while the mutex is held, since std::map does not move its entries.
    SharingStore::Impl::Link* link = found == impl.links.end() ? nullptr : &found->second;
    if (request.method == "GET")
      return Reply::json(200, SharingStore::Impl::view(link, service.baseURL()));

    // The false argument makes bad JSON come back as a discarded value instead of an exception;
    // that is not an object, so it ends in the 400 below.
    const json body = json::parse(request.body, nullptr, false);
    const std::optional<std::int64_t> expected =
        body.is_object() ? integer(member(body, "expected_version"), 0, kMaxSafeInteger - 2)
                         : std::nullopt;
    if (!body.is_object() || !keys(body, {"audience", "expected_version"}) || !expected ||
        !oneOf(member(body, "audience"), {"PRIVATE", "WORKSPACE", "PUBLIC"}))
      return Reply::error(400, "INVALID_REQUEST");
    if (*expected != (link ? link->version : 0))
      return Reply::error(409, "PUBLIC_LINK_VERSION_CONFLICT");
    // The entry is made only after all checks, so a refused PUT leaves the link unmade. A first
    // PUT of PRIVATE does make it, with an id and version 1 but a null url.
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

  // The grant routes need the manage right on the note they name.
  const auto managed = [store, accounts, meetings](
                           const Request& request,
                           const std::string& meetingID) -> std::optional<Reply> {
    // Returns the refusal to send, or nothing when the request may go on. It does not touch the
    // store, so the routes call it before they lock.
    const std::optional<std::string> user = accounts->userOf(request);
    if (!user) return Reply::error(401, "UNAUTHENTICATED");
    const std::optional<json> meeting = meetings->meeting(meetingID, *user);
    if (!meeting) return Reply::error(404, "NOT_FOUND");
    if (meeting->value("can_manage", false) != true) return Reply::error(403, "SHARING_FORBIDDEN");
    return std::nullopt;
  };
  service.route("GET", "/v1/meetings/{id}/grants", [store, managed](const Request& request) {
    const std::string& meetingID = request.pathParams.at("id");
    if (std::optional<Reply> refused = managed(request, meetingID)) return *refused;
    std::lock_guard lock(store->impl_->mutex);
    return listGrants(*store->impl_, meetingID);
  });
  service.route("POST", "/v1/share-targets/query",
                [store, managed, accounts](const Request& request) {
                  const json body = json::parse(request.body, nullptr, false);
                  const json* resource = member(body, "resource");
                  const std::string* meetingID = resource ? stringAt(*resource, "id") : nullptr;
                  // The meeting is named in the body here, not in the path, so a body without it
                  // is a 400 even when the bearer is missing too.
                  if (meetingID == nullptr) return Reply::error(400, "INVALID_REQUEST");
                  if (std::optional<Reply> refused = managed(request, *meetingID)) return *refused;
                  std::lock_guard lock(store->impl_->mutex);
                  return queryTargets(*store->impl_, body, *accounts->userOf(request));
                });
  service.route("PUT", "/v1/grants", [store, managed](const Request& request) {
    const json body = json::parse(request.body, nullptr, false);
    const json* resource = member(body, "resource");
    const std::string* meetingID = resource ? stringAt(*resource, "id") : nullptr;
    // The kind is checked here because changeGrant does not look at it again.
    if (meetingID == nullptr || !oneOf(member(*resource, "kind"), {"NOTE"}))
      return Reply::error(400, "INVALID_REQUEST");
    if (std::optional<Reply> refused = managed(request, *meetingID)) return *refused;
    std::lock_guard lock(store->impl_->mutex);
    return changeGrant(*store->impl_, body, *meetingID);
  });
  return store;
}

// Goes through the direct methods, so a seeded store has its link at version 1 and both change
// counters still at 0.
void seedFixtureSharing(SharingStore& sharing) {
  struct Seed {
    const char* label;
    const char* alias;
  };
  // The order is part of the fixture: the ids are numbered from it, so inserting an entry shifts
  // the id of each one after it.
  static constexpr Seed kPeople[] = {
      {"佐藤 花子", "Sato Hanako"},      {"佐藤 健", "Sato Ken"},
      {"佐藤 美咲", "Sato Misaki"},      {"佐藤 大輔", "Sato Daisuke"},
      {"佐藤 由美", "Sato Yumi"},        {"佐藤 翔", "Sato Sho"},
      {"鈴木 一郎", "Suzuki Ichiro"},    {"高橋 直子", "Takahashi Naoko"},
      {"田中 誠", "Tanaka Makoto"},      {"伊藤 愛", "Ito Ai"},
      {"渡辺 光", "Watanabe Hikaru"},    {"山本 恵", "Yamamoto Megumi"},
      {"中村 亮", "Nakamura Ryo"},       {"小林 陽子", "Kobayashi Yoko"},
      {"加藤 拓也", "Kato Takuya"},      {"吉田 沙織", "Yoshida Saori"},
      {"山田 太郎", "Yamada Taro"},      {"佐々木 望", "Sasaki Nozomi"},
      {"山口 剛", "Yamaguchi Tsuyoshi"}, {"松本 彩", "Matsumoto Aya"},
      {"井上 蓮", "Inoue Ren"},          {"木村 葵", "Kimura Aoi"},
      {"林 大和", "Hayashi Yamato"},     {"斎藤 結衣", "Saito Yui"},
      {"清水 悠", "Shimizu Yu"},         {"山崎 真央", "Yamazaki Mao"},
      {"森 颯太", "Mori Sota"},          {"池田 桜", "Ikeda Sakura"},
      {"橋本 海斗", "Hashimoto Kaito"},  {"阿部 千尋", "Abe Chihiro"},
  };
  int n = 0;
  for (const Seed& seed : kPeople) {
    // The id takes 36 characters and the closing null; the first entry ends in "d0001".
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-0000000d%04d", ++n);
    sharing.addPerson(id, seed.label, {seed.alias});
  }
  // The seventh and eighth entries of the table, right after the six that share a family name.
  sharing.addGrant(FixtureMeetings::kRegular, "00000000-0000-4000-8000-0000000d0007", "VIEWER");
  sharing.addGrant(FixtureMeetings::kRegular, "00000000-0000-4000-8000-0000000d0008",
                   "COLLABORATOR");
  sharing.setLink(FixtureMeetings::kRegular, "WORKSPACE");
}

}  // namespace norvale::servicedouble
