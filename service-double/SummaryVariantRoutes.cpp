/*
 * Answers a meeting's list of summary variants and lets a client put a saved one into the ENHANCED
 * note. Both handlers look up the user first, then hold the store's one mutex until the reply is
 * built, so a select's revision check, note write, new active template and recorded replay are one
 * step to other users of the store. Tests set and read the same state through the public methods
 * under that mutex. A meeting without a set list gets a default one when a handler first needs it.
 */
#include "service-double/SummaryVariantRoutes.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

constexpr const char* kStandardTemplate = "a0140000-0000-4000-8000-000000000001";

}  // namespace

class SummaryVariantStore::Impl {
 public:
  // setVariants fills this by position, so the field order matters: swapping the two flags would
  // still compile but exchange has_input and has_transcript in the reply.
  struct Listing {
    std::vector<Variant> variants;
    std::optional<std::string> active;
    bool hasInput = false;
    bool hasTranscript = false;
  };

  mutable std::mutex mutex;
  std::shared_ptr<MeetingStore> meetings;
  std::map<std::string, Listing> listings;
  std::optional<json> rawListReply;
  int refusalStatus = 0;
  std::string refusalCode;
  // Answers of selects by Idempotency-Key.
  std::map<std::string, json> replays;
  int writes = 0;
  int requestCounter = 0;

  // Call with the mutex held, since it advances requestCounter. The first refusal of a store gets
  // 0x6000 + 1, so its id ends in 000000006001; the buffer fits 36 characters and the terminator.
  Reply refuse(int status, const std::string& code) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", 0x6000 + ++requestCounter);
    return Reply::error(status, code, id);
  }

  // Call with the mutex held and drop the reference before releasing it, as setVariants may
  // replace the contents. The default is stored, not just returned, so a later change to it lasts;
  // std::map keeps the reference valid when other meetings are added.
  Listing& listing(const std::string& meeting) {
    auto found = listings.find(meeting);
    if (found != listings.end()) return found->second;
    Listing standard;
    standard.variants.push_back({kStandardTemplate, 1, "標準テンプレート", std::nullopt});
    return listings.emplace(meeting, std::move(standard)).first->second;
  }

  static json listReply(const Listing& listing) {
    json items = json::array();
    // A variant counts as saved when it has a text at all, even an empty one.
    for (const Variant& variant : listing.variants)
      items.push_back({{"template_id", variant.templateID},
                       {"template_revision", variant.templateRevision},
                       {"name", variant.name},
                       {"saved", variant.text.has_value()}});
    return {{"items", std::move(items)},
            {"active_template_id", listing.active ? json(*listing.active) : json(nullptr)},
            {"has_input", listing.hasInput},
            {"has_transcript", listing.hasTranscript}};
  }

  // The whole text becomes one inline of one PARAGRAPH block; line breaks in it do not start new
  // blocks. The block id is random, so selecting the same variant twice writes different ids.
  static json paragraphs(const std::string& text) {
    return json::array(
        {{{"block",
           {{"id", crypto::UUID::random().lowercaseString()},
            {"parent_id", nullptr},
            {"kind", "PARAGRAPH"},
            {"level", nullptr},
            {"checked", nullptr},
            {"inlines",
             json::array({{{"text", text}, {"marks", json::array()}, {"href", nullptr}}})},
            {"image_attachment_id", nullptr}}},
          {"version", 1}}});
  }
};

SummaryVariantStore::SummaryVariantStore() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr can delete Impl only where its type is complete.
SummaryVariantStore::~SummaryVariantStore() = default;

void SummaryVariantStore::setVariants(const std::string& meetingID, std::vector<Variant> variants,
                                      std::optional<std::string> active, bool hasInput,
                                      bool hasTranscript) {
  std::lock_guard lock(impl_->mutex);
  // Replaces the meeting's whole list. The active id is not checked against the variants, and the
  // write count and recorded replays stay.
  impl_->listings[meetingID] = {std::move(variants), std::move(active), hasInput, hasTranscript};
}

void SummaryVariantStore::setRawListReply(std::optional<json> reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->rawListReply = std::move(reply);
}

void SummaryVariantStore::refuseSelects(int status, std::string code) {
  std::lock_guard lock(impl_->mutex);
  impl_->refusalStatus = status;
  impl_->refusalCode = std::move(code);
}

int SummaryVariantStore::selectWrites() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->writes;
}

std::optional<std::string> SummaryVariantStore::active(const std::string& meetingID) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->listings.find(meetingID);
  // Looks up without listing(), so asking about an unknown meeting adds no default; the result is
  // the same as for a list with no active template.
  if (found == impl_->listings.end()) return std::nullopt;
  return found->second.active;
}

std::shared_ptr<SummaryVariantStore> installSummaryVariantRoutes(
    ServiceDouble& service, std::shared_ptr<SessionAccounts> accounts,
    std::shared_ptr<MeetingStore> meetings) {
  auto store = std::make_shared<SummaryVariantStore>();
  // Set before the routes exist, so no handler can be reading it yet and no lock is needed.
  store->impl_->meetings = std::move(meetings);

  service.route(
      "GET", "/v1/meetings/{id}/summary-variants", [store, accounts](const Request& request) {
        SummaryVariantStore::Impl& impl = *store->impl_;
        const std::optional<std::string> user = accounts->userOf(request);
        // Taken before the 401 check because refuse() changes the request counter.
        std::lock_guard lock(impl.mutex);
        if (!user) return impl.refuse(401, "UNAUTHENTICATED");
        const std::string& meeting = request.pathParams.at("id");
        if (!impl.meetings->meeting(meeting, *user)) return impl.refuse(404, "NOT_FOUND");
        if (impl.rawListReply) return Reply::json(200, *impl.rawListReply);
        return Reply::json(200, SummaryVariantStore::Impl::listReply(impl.listing(meeting)));
      });

  service.route(
      "POST", "/v1/meetings/{id}/summary-variants/select",
      [store, accounts](const Request& request) {
        SummaryVariantStore::Impl& impl = *store->impl_;
        const std::optional<std::string> user = accounts->userOf(request);
        std::lock_guard lock(impl.mutex);
        if (!user) return impl.refuse(401, "UNAUTHENTICATED");
        const std::string& meeting = request.pathParams.at("id");
        if (!impl.meetings->meeting(meeting, *user)) return impl.refuse(404, "NOT_FOUND");
        // Stands before the replay lookup, so while a refusal is set even a key that has already
        // succeeded is refused.
        if (impl.refusalStatus != 0) return impl.refuse(impl.refusalStatus, impl.refusalCode);
        const std::optional<std::string> key = request.header("Idempotency-Key");
        if (!key) return impl.refuse(400, "INVALID_REQUEST");
        // A hit answers before the body is parsed or the note read; otherwise a repeat would meet
        // the revision its own first write had raised and get 409.
        if (auto replay = impl.replays.find(*key); replay != impl.replays.end())
          return Reply::json(200, replay->second);
        // With exceptions turned off, malformed JSON gives a discarded value that the checks below
        // have to reject.
        const json body = json::parse(request.body, nullptr, false);
        const auto revision = integer(member(body, "expected_note_revision"), 0, kMaxSafeInteger);
        const auto order = integer(member(body, "expected_order_version"), 0, kMaxSafeInteger);
        // The key check has to come first: operator[] on a const json object must not be given a
        // missing key.
        if (!keys(body, {"template_id", "expected_note_revision", "expected_order_version"}) ||
            !body["template_id"].is_string() || !revision || !order)
          return impl.refuse(400, "INVALID_REQUEST");
        SummaryVariantStore::Impl::Listing& listing = impl.listing(meeting);
        const SummaryVariantStore::Variant* chosen = nullptr;
        // Does not stop at a match, so of several saved variants with the same id the last one
        // wins. The pointer stays good because the list cannot change under the lock.
        for (const auto& variant : listing.variants)
          if (variant.templateID == body["template_id"].get<std::string>() && variant.text)
            chosen = &variant;
        if (!chosen) return impl.refuse(404, "NOT_FOUND");
        std::optional<json> note = impl.meetings->note(meeting, "ENHANCED");
        // Both numbers must match. With the note at revision 4 and order version 2, expecting 4
        // and 2 writes 5 and 3, while 4 and 1 is refused and changes nothing.
        if (!note || (*note)["revision"].get<std::int64_t>() != *revision ||
            (*note)["order_version"].get<std::int64_t>() != *order)
          return impl.refuse(409, "NOTE_REVISION_CONFLICT");
        (*note)["blocks"] = SummaryVariantStore::Impl::paragraphs(*chosen->text);
        (*note)["revision"] = *revision + 1;
        (*note)["order_version"] = *order + 1;
        impl.meetings->setNote(meeting, "ENHANCED", *note);
        listing.active = chosen->templateID;
        ++impl.writes;
        const json reply = {{"note_revision", *revision + 1}};
        // Only a successful select is recorded, so a key whose request was refused can be sent
        // again and is then judged afresh.
        impl.replays.emplace(*key, reply);
        return Reply::json(200, reply);
      });
  return store;
}

}  // namespace norvale::servicedouble
