/*
 * Holds AI preferences in memory, personal ones per user and workspace and a shared glossary per
 * workspace, and serves routes to read and change them. Handlers check the bearer, the workspace
 * id and, for changes, the idempotency key; then they take the store's mutex and call into Impl,
 * which does not lock for itself. A change is validated completely before anything is written, and
 * it must name the version it was based on. Both kinds of change answer with the same combined
 * view that a read gives.
 */
#include "service-double/PreferenceRoutes.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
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

// The defaults stand for a user who has saved nothing, so a first change has to expect version 0.
// The store's getters repeat "ja" and 0 for absent records and must stay in step with these.
struct Personal {
  std::int64_t version = 0;
  std::string asrLanguage = "ja";
  std::string summaryLanguage = "ja";
  std::vector<std::string> glossary;
};

struct Shared {
  std::int64_t version = 0;
  std::vector<std::string> glossary;
  // Belongs to the workspace and not to a user; it stays false until setWorkspaceGlossary says
  // otherwise.
  bool editable = false;
};

// An entry as the client sends it: already trimmed, 1 to 100 scalars, no
// control character.
bool normalisedEntry(const json& entry) {
  if (!entry.is_string()) return false;
  const std::string& text = entry.get_ref<const std::string&>();
  std::optional<std::u32string> scalars = unicodeScalars(text);
  // The limit counts Unicode scalars and not bytes, so 100 kana pass although they take 300 bytes
  // in UTF-8. The empty check also has to come before front() and back() below.
  if (!scalars || scalars->empty() || scalars->size() > 100) return false;
  if (isWhiteSpaceOrNewline(scalars->front()) || isWhiteSpaceOrNewline(scalars->back()))
    return false;
  // Covers the controls below the space, then DEL and the range up to 0x9F. Tabs and line breaks
  // inside an entry are refused here, as the trim check looks at the ends alone.
  for (char32_t scalar : *scalars)
    if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F)) return false;
  return true;
}

}  // namespace

class AIPreferenceStore::Impl {
 public:
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Personal> personal;
  std::map<std::string, Shared> shared;

  // operator[] creates missing records with their defaults, so reading an unknown workspace
  // answers version 0 and leaves an entry behind. Insertion into a std::map does not move other
  // elements, so references held by callers stay valid.
  json view(const std::string& user, const std::string& workspace) {
    const Personal& mine = personal[{user, workspace}];
    const Shared& theirs = shared[workspace];
    return json{{"workspace_id", workspace},
                {"version", mine.version},
                {"workspace_version", theirs.version},
                {"asr_language", mine.asrLanguage},
                {"summary_language", mine.summaryLanguage},
                {"personal_glossary", mine.glossary},
                {"workspace_glossary", theirs.glossary},
                {"can_edit_workspace_glossary", theirs.editable}};
  }

  Reply patch(const std::string& user, const std::string& workspace, const Request& request) {
    json body = json::parse(request.body, nullptr, false);
    const std::set<std::string> names{"expected_version", "asr_language", "summary_language",
                                      "personal_glossary"};
    // The right number of members, all with known names, means that none is missing. The
    // operator[] calls below therefore insert nothing, and the references they return stay good.
    if (body.is_discarded() || !body.is_object() || body.size() != names.size())
      return Reply::error(400, "INVALID_REQUEST");
    for (const auto& [name, value] : body.items())
      if (!names.contains(name)) return Reply::error(400, "INVALID_REQUEST");
    const json& expected = body["expected_version"];
    const json& asr = body["asr_language"];
    const json& summary = body["summary_language"];
    const json& glossary = body["personal_glossary"];
    if (!expected.is_number_integer() || !asr.is_string() || !summary.is_string() ||
        !glossary.is_array())
      return Reply::error(400, "INVALID_REQUEST");
    if (asr != "ja" && asr != "en" && asr != "multi") return Reply::error(400, "INVALID_REQUEST");
    if (summary != "ja" && summary != "en" && summary != "auto")
      return Reply::error(400, "INVALID_REQUEST");
    // Duplicates are compared byte for byte here, without the canonical composition that
    // dictionary applies, so two spellings of one accented word can both be kept.
    std::set<std::string> seen;
    if (glossary.size() > 30) return Reply::error(422, "INVALID_GLOSSARY");
    for (const json& entry : glossary)
      if (!normalisedEntry(entry) || !seen.insert(entry.get<std::string>()).second)
        return Reply::error(422, "INVALID_GLOSSARY");
    Personal& mine = personal[{user, workspace}];
    // Compared last, so a malformed body is reported as such even when its version is stale too.
    // At version 3 a change expecting 3 succeeds and leaves 4; a second one still expecting 3 gets
    // the 409.
    if (expected.get<std::int64_t>() != mine.version) return Reply::error(409, "VERSION_CONFLICT");
    mine.version += 1;
    mine.asrLanguage = asr.get<std::string>();
    mine.summaryLanguage = summary.get<std::string>();
    mine.glossary = glossary.get<std::vector<std::string>>();
    return Reply::json(200, view(user, workspace));
  }

  Reply dictionary(const std::string& user, const std::string& workspace, const Request& request) {
    json body = json::parse(request.body, nullptr, false);
    // With exactly two members, finding both names rules out any other. The contains calls come
    // before the operator[] calls, which would otherwise add the missing key.
    if (body.is_discarded() || !body.is_object() || body.size() != 2 ||
        !body.contains("expected_version") || !body["expected_version"].is_number_integer() ||
        !body.contains("entries") || !body["entries"].is_array())
      return Reply::error(400, "INVALID_REQUEST");
    Shared& theirs = shared[workspace];
    // Checked after the body's shape but before its entries, so a workspace that cannot be edited
    // answers 403 even if the glossary itself is invalid.
    if (!theirs.editable) return Reply::error(403, "FORBIDDEN");
    const json& entries = body["entries"];
    std::set<std::string> seen;
    if (entries.size() > 50) return Reply::error(422, "INVALID_GLOSSARY");
    for (const json& entry : entries) {
      if (!normalisedEntry(entry)) return Reply::error(422, "INVALID_GLOSSARY");
      // Duplicates count after canonical composition.
      std::optional<std::u32string> composed =
          canonicalComposition(*unicodeScalars(entry.get<std::string>()));
      if (!composed || !seen.insert(utf8(*composed)).second)
        return Reply::error(422, "INVALID_GLOSSARY");
    }
    if (body["expected_version"].get<std::int64_t>() != theirs.version)
      return Reply::error(409, "VERSION_CONFLICT");
    theirs.version += 1;
    // The entries are stored as the client spelled them; the composed forms serve the duplicate
    // check and are dropped.
    theirs.glossary = entries.get<std::vector<std::string>>();
    return Reply::json(200, view(user, workspace));
  }
};

AIPreferenceStore::AIPreferenceStore() : impl_(std::make_unique<Impl>()) {}
AIPreferenceStore::~AIPreferenceStore() = default;

// Takes the entries as given, without the route's checks. Raising the version makes a client that
// read the earlier state run into a conflict, as a change from elsewhere would.
void AIPreferenceStore::setWorkspaceGlossary(const std::string& workspace,
                                             std::vector<std::string> entries, bool editable) {
  std::lock_guard lock(impl_->mutex);
  Shared& shared = impl_->shared[workspace];
  shared.glossary = std::move(entries);
  shared.editable = editable;
  shared.version += 1;
}

void AIPreferenceStore::setPersonal(const std::string& user, const std::string& workspace,
                                    std::string asrLanguage, std::string summaryLanguage,
                                    std::vector<std::string> glossary) {
  std::lock_guard lock(impl_->mutex);
  Personal& mine = impl_->personal[{user, workspace}];
  // Raised even when the values are the same as before, so a version read earlier no longer
  // matches.
  mine.version += 1;
  mine.asrLanguage = std::move(asrLanguage);
  mine.summaryLanguage = std::move(summaryLanguage);
  mine.glossary = std::move(glossary);
}

std::string AIPreferenceStore::summaryLanguageOf(const std::string& user,
                                                 const std::string& workspace) const {
  std::lock_guard lock(impl_->mutex);
  // find instead of operator[], so asking about an unknown user does not create a record for that
  // user.
  auto found = impl_->personal.find({user, workspace});
  return found == impl_->personal.end() ? "ja" : found->second.summaryLanguage;
}

std::vector<std::string> AIPreferenceStore::personalGlossaryOf(const std::string& user,
                                                               const std::string& workspace) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->personal.find({user, workspace});
  return found == impl_->personal.end() ? std::vector<std::string>{} : found->second.glossary;
}

std::string AIPreferenceStore::asrLanguageOf(const std::string& user,
                                             const std::string& workspace) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->personal.find({user, workspace});
  return found == impl_->personal.end() ? "ja" : found->second.asrLanguage;
}

std::int64_t AIPreferenceStore::versionOf(const std::string& user,
                                          const std::string& workspace) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->personal.find({user, workspace});
  // 0 is also the version of a fresh record, so it does not tell whether one exists.
  return found == impl_->personal.end() ? 0 : found->second.version;
}

std::shared_ptr<AIPreferenceStore> installPreferenceRoutes(
    ServiceDouble& service, std::shared_ptr<SessionAccounts> accounts) {
  auto store = std::make_shared<AIPreferenceStore>();
  const char* path = "/v1/users/me/ai-preferences";
  service.route("GET", path, [store, accounts](const Request& request) {
    const std::optional<std::string> user = accounts->userOf(request);
    if (!user) return Reply::error(401, "UNAUTHENTICATED");
    auto workspace = request.query.find("workspace_id");
    if (workspace == request.query.end() || !crypto::UUID::isCanonical(workspace->second))
      return Reply::error(400, "INVALID_REQUEST");
    // Held while the view is built, because that reads two records and may insert them.
    std::lock_guard lock(store->impl_->mutex);
    return Reply::json(200, store->impl_->view(*user, workspace->second));
  });
  service.route("PATCH", path, [store, accounts](const Request& request) {
    const std::optional<std::string> user = accounts->userOf(request);
    if (!user) return Reply::error(401, "UNAUTHENTICATED");
    auto workspace = request.query.find("workspace_id");
    if (workspace == request.query.end() || !crypto::UUID::isCanonical(workspace->second))
      return Reply::error(400, "INVALID_REQUEST");
    // The key must be present and canonical but is not remembered. Sending a successful change
    // again with the same key runs patch again and meets a version conflict.
    const std::optional<std::string> key = request.header("Idempotency-Key");
    if (!key || !crypto::UUID::isCanonical(*key)) return Reply::error(400, "INVALID_REQUEST");
    std::lock_guard lock(store->impl_->mutex);
    return store->impl_->patch(*user, workspace->second, request);
  });
  service.route("PATCH", "/v1/workspaces/{id}/ai-dictionary",
                [store, accounts](const Request& request) {
                  const std::optional<std::string> user = accounts->userOf(request);
                  if (!user) return Reply::error(401, "UNAUTHENTICATED");
                  // The workspace comes from the path here and not from the query. The user is
                  // needed for the bearer check and for the personal half of the reply; the right
                  // to edit is looked up by workspace.
                  const std::string workspace = request.pathParams.at("id");
                  if (!crypto::UUID::isCanonical(workspace))
                    return Reply::error(400, "INVALID_REQUEST");
                  const std::optional<std::string> key = request.header("Idempotency-Key");
                  if (!key || !crypto::UUID::isCanonical(*key))
                    return Reply::error(400, "INVALID_REQUEST");
                  std::lock_guard lock(store->impl_->mutex);
                  return store->impl_->dictionary(*user, workspace, request);
                });
  return store;
}

}  // namespace norvale::servicedouble
