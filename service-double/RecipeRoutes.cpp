/*
 * Serves recipes from an in-memory list and adds them to the template and palette routes that may
 * already be installed. Each route checks the bearer, locks the store, parses the body and lets a
 * handler either answer or decline; a declined request goes to the handler that was registered
 * before, or ends as 404. Content edits and the saved flag follow separate version counters, and a
 * write must name the current one. The store's own methods let tests seed meeting targets, plan a
 * failure and inspect the result under the same mutex.
 */
#include "service-double/RecipeRoutes.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

// The fixture session's user (FixtureSeed): the seeded own recipes are hers.
constexpr const char* kFixtureUser = "00000000-0000-4000-8000-00000000a001";
// Owns one seeded recipe, so that the fixture user meets a recipe she can read but not edit.
constexpr const char* kColleague = "00000000-0000-4000-8000-00000000a0c2";

// version moves with the contents and savedVersion with the saved flag, so saving a recipe does
// not make an edit in progress stale.
struct Recipe {
  std::string id;
  std::int64_t version = 1;
  json contents;
  std::string origin;  // "CURATED" or "USER"
  // Empty for curated recipes. An empty optional equals no user id, so the ownership checks refuse
  // edits to them without a special case.
  std::optional<std::string> owner;
  bool saved = false;
  std::int64_t savedVersion = 0;
};

// Produces the same ten keys that acceptableRecipeContents asks for, so a seeded recipe's contents
// can be sent back in an update.
json recipeContentsOf(const std::string& name, const std::string& description,
                      const std::string& scenario, const std::string& target,
                      const std::string& prompt) {
  return json{{"kind", "RECIPE"},     {"sharing", "PRIVATE"},
              {"name", name},         {"description", description},
              {"icon", "sparkles"},   {"category", "GENERAL"},
              {"scenario", scenario}, {"target", target},
              {"prompt", prompt},     {"model_policy", {{"mode", "AUTO"}, {"model_id", nullptr}}}};
}

bool blankRecipeText(const std::string& text) {
  // Empty text counts as blank as well, because the search then finds nothing.
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The contents a write may store: the ten keys of a private recipe.
bool acceptableRecipeContents(const json& contents) {
  // The key check comes first because operator[] on a const json requires the key to exist.
  if (!keys(contents, {"kind", "sharing", "name", "description", "icon", "category", "scenario",
                       "target", "prompt", "model_policy"})) {
    return false;
  }
  // The types are settled before the blank checks below, whose conversion to std::string throws
  // for other JSON types. The description must be a string but may be empty.
  for (const char* key : {"name", "description", "icon", "prompt"}) {
    if (!contents[key].is_string()) return false;
  }
  const json& policy = contents["model_policy"];
  return contents["kind"] == "RECIPE" && contents["sharing"] == "PRIVATE" &&
         !blankRecipeText(contents["name"]) && !blankRecipeText(contents["prompt"]) &&
         !blankRecipeText(contents["icon"]) &&
         oneOf(&contents["scenario"], {"ACROSS", "BEFORE", "DURING", "AFTER"}) &&
         oneOf(&contents["target"], {"SINGLE", "MULTIPLE"}) && keys(policy, {"mode", "model_id"}) &&
         oneOf(&policy["mode"], {"AUTO", "MANUAL"});
}

std::optional<std::size_t> recipeOffsetOf(const std::string& cursor) {
  // Twelve characters leave at most nine digits after "r1.", so std::stoul cannot overflow.
  // "r1.20" gives 20; "r1." and "r1.-1" give nothing.
  if (!cursor.starts_with("r1.") || cursor.size() > 12) return std::nullopt;
  const std::string digits = cursor.substr(3);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(std::stoul(digits));
}

}  // namespace

class RecipeStore::Impl {
 public:
  // Guards everything below. The methods of Impl expect it to be held and do not take it
  // themselves.
  mutable std::mutex mutex;
  // The order here is the order of the listing, and cursors are offsets into the filtered result.
  // Adding or erasing a recipe may invalidate pointers and references into the vector.
  std::vector<Recipe> recipes;
  // Meeting targets by workspace id, each an id and a label.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> targets;
  bool editCapability = true;
  std::optional<std::pair<int, std::string>> nextWriteFailure;
  // Counts recipes made by create and copy, not the seeded ones.
  int creations = 0;
  int requestCounter = 0;

  // Seeds 30 recipes: numbers 1 to 26 are curated, 27 to 29 belong to the fixture user and 30 to
  // the colleague. That is more than the largest page of 20, so an unfiltered DISCOVER listing
  // needs a second page.
  Impl() {
    const char* scenarios[] = {"AFTER", "BEFORE", "DURING", "ACROSS"};
    const char* curated[] = {"議事録の要点",     "決定事項の一覧",    "次のアクション",
                             "リスクの洗い出し", "顧客の課題整理",    "商談の振り返り",
                             "採用面接の評価",   "1on1の記録",        "週次定例のまとめ",
                             "プロジェクト進捗", "論点の整理",        "質問への回答案",
                             "会議の準備メモ",   "アジェンダ作成",    "フォローアップメール",
                             "要約（三行）",     "反対意見の整理",    "用語集",
                             "KPIの確認",        "予算の論点",        "製品フィードバック",
                             "競合の言及",       "チームの雰囲気",    "学びの共有",
                             "期限の一覧",       "担当者ごとのタスク"};
    int n = 0;
    for (const char* name : curated) {
      // Counting starts before use, so the first recipe has n = 1, scenario BEFORE and target
      // SINGLE; n = 3 gives ACROSS and MULTIPLE, and n = 4 wraps round to AFTER.
      ++n;
      recipes.push_back(
          Recipe{idFor(n), 1,
                 recipeContentsOf(name, std::string(name) + "をまとめます。", scenarios[n % 4],
                                  n % 3 == 0 ? "MULTIPLE" : "SINGLE",
                                  std::string(name) + "を、会議の内容から作成してください。"),
                 "CURATED", std::nullopt, false, 0});
    }
    for (const char* name : {"自分用の要約", "自分用のToDo", "自分用の振り返り"}) {
      ++n;
      // Content version 2 and saved version 1 differ on purpose of the data: a client that sends
      // one counter in place of the other gets a conflict.
      recipes.push_back(Recipe{idFor(n), 2,
                               recipeContentsOf(name, "", "AFTER", "MULTIPLE",
                                                std::string(name) + "を作成してください。"),
                               "USER", std::string(kFixtureUser), true, 1});
    }
    ++n;
    recipes.push_back(Recipe{idFor(n), 1,
                             recipeContentsOf("同僚の共有レシピ", "同僚が共有したレシピ", "DURING",
                                              "SINGLE", "発言者ごとに要点を整理してください。"),
                             "USER", std::string(kColleague), false, 0});
  }

  static std::string idFor(int n) {
    char id[37];
    // The number is written in hexadecimal: 10 ends in "00a" and 30 in "01e". The buffer holds the
    // 36 characters and the terminator.
    std::snprintf(id, sizeof id, "b0250000-0000-4000-8000-%012x", n);
    return id;
  }

  // Gives each refusal an id of its own: the first ends in 6001, the next in 6002. It changes the
  // counter, so it too needs the mutex.
  Reply refuse(int status, const std::string& code) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", 0x6000 + ++requestCounter);
    return Reply::error(status, code, id);
  }

  // The pointer holds only until the vector next grows or shrinks; callers use it under the same
  // lock.
  Recipe* find(const std::string& id) {
    for (Recipe& recipe : recipes) {
      if (recipe.id == id) return &recipe;
    }
    return nullptr;
  }

  // Builds the one item shape shared by listings, single reads and write replies. can_edit depends
  // on the asking user, and can_copy appears only where the caller asks for it.
  json item(const Recipe& recipe, const std::string& user, bool withCopy) const {
    json out{{"id", recipe.id},
             {"version", recipe.version},
             {"owner_id", recipe.owner ? json(*recipe.owner) : json(nullptr)},
             {"contents", recipe.contents},
             {"origin", recipe.origin},
             {"saved", recipe.saved},
             {"saved_version", recipe.savedVersion},
             {"can_edit", recipe.owner == user}};
    if (withCopy) out["can_copy"] = true;
    return out;
  }

  // Hands out the planned failure once. create, update and copy call it after their own checks, so
  // a request refused for another reason leaves the plan in place.
  std::optional<Reply> writeFailure() {
    if (!nextWriteFailure) return std::nullopt;
    // The pair is copied out before the reset, which would otherwise destroy the code still needed
    // for the reply.
    const auto [status, code] = *nextWriteFailure;
    nextWriteFailure.reset();
    return refuse(status, code);
  }

  Reply list(const Request& request, const std::string& user) {
    // Keeps an absent parameter apart from an empty one: the query parameter must be present, but
    // may be empty and then matches every name.
    const auto value = [&](const std::string& key) -> std::optional<std::string> {
      auto found = request.query.find(key);
      if (found == request.query.end()) return std::nullopt;
      return found->second;
    };
    const bool editing = value("edit_capability") == "1";
    if (editing && !editCapability) return refuse(400, "INVALID_REQUEST");
    const std::optional<std::string> tab = value("tab");
    // A missing tab differs from both names and so is refused here as well.
    if (!value("workspace_id") || !value("query") || !value("limit") ||
        (tab != "DISCOVER" && tab != "MINE")) {
      return refuse(400, "INVALID_REQUEST");
    }
    int limit = 0;
    // std::stoi throws when the text does not start with a number or the number does not fit an
    // int; both become a 400.
    try {
      limit = std::stoi(*value("limit"));
    } catch (...) {
      return refuse(400, "INVALID_REQUEST");
    }
    if (limit < 1 || limit > 20) return refuse(400, "INVALID_REQUEST");
    std::size_t offset = 0;
    if (const auto cursor = value("cursor")) {
      const std::optional<std::size_t> at = recipeOffsetOf(*cursor);
      if (!at) return refuse(400, "CURSOR_INVALID");
      offset = *at;
    }
    const std::optional<std::string> scenario = value("scenario");
    std::vector<const Recipe*> listed;
    for (const Recipe& recipe : recipes) {
      // MINE holds the user's own recipes and the saved ones; DISCOVER applies no such filter.
      if (tab == "MINE" && recipe.owner != user && !recipe.saved) continue;
      if (scenario && recipe.contents["scenario"] != *scenario) continue;
      if (recipe.contents["name"].get<std::string>().find(*value("query")) == std::string::npos) {
        continue;
      }
      listed.push_back(&recipe);
    }
    // An offset equal to the size is accepted and gives an empty last page. With 30 matches
    // "r1.30" passes and "r1.31" is refused.
    if (offset > listed.size()) return refuse(400, "CURSOR_INVALID");
    json items = json::array();
    for (std::size_t i = offset; i < listed.size() && items.size() < std::size_t(limit); ++i) {
      items.push_back(item(*listed[i], user, editing));
    }
    // Taken before items is moved into the reply. With 30 matches and limit 20 the first page
    // gives "r1.20"; the second has 10 items, reaches 30 and gives a null cursor.
    const std::size_t next = offset + items.size();
    json reply{
        {"items", std::move(items)},
        {"saved_available", true},
        {"next_cursor", next < listed.size() ? json("r1." + std::to_string(next)) : json(nullptr)}};
    if (editing) reply["can_create"] = true;
    return Reply::json(200, reply);
  }

  Reply create(const json& body, const std::string& user) {
    // A new recipe has no earlier version, so the base must be 0; the stored recipe then starts at
    // 1.
    if (!keys(body, {"workspace_id", "base_version", "contents"}) || body["base_version"] != 0) {
      return refuse(400, "INVALID_REQUEST");
    }
    if (!acceptableRecipeContents(body["contents"])) return refuse(422, "VALIDATION_FAILED");
    if (auto failure = writeFailure()) return *failure;
    Recipe recipe{
        crypto::UUID::random().lowercaseString(), 1, body["contents"], "USER", user, false, 0};
    recipes.push_back(recipe);
    ++creations;
    return Reply::json(201, item(recipe, user, false));
  }

  // The checks run from shape to owner, version and contents, so someone else's recipe answers 403
  // even when the version is stale too. A seeded own recipe needs base_version 2 and comes back
  // with 3.
  Reply update(Recipe& recipe, const json& body, const std::string& user) {
    if (!keys(body, {"workspace_id", "base_version", "contents"}) ||
        !body["base_version"].is_number_integer()) {
      return refuse(400, "INVALID_REQUEST");
    }
    if (recipe.owner != user) return refuse(403, "FORBIDDEN");
    if (body["base_version"] != recipe.version) return refuse(409, "VERSION_CONFLICT");
    if (!acceptableRecipeContents(body["contents"])) return refuse(422, "VALIDATION_FAILED");
    if (auto failure = writeFailure()) return *failure;
    recipe.contents = body["contents"];
    ++recipe.version;
    return Reply::json(200, item(recipe, user, false));
  }

  // Ownership is not required: curated recipes and a colleague's can be copied. The copy belongs
  // to the caller, starts at version 1 and is not saved.
  Reply copy(const Recipe& source, const json& body, const std::string& user) {
    if (!keys(body, {"workspace_id", "source_revision", "name"}) || !body["name"].is_string() ||
        !body["source_revision"].is_number_integer()) {
      return refuse(400, "INVALID_REQUEST");
    }
    if (body["source_revision"] != source.version) return refuse(409, "VERSION_CONFLICT");
    if (blankRecipeText(body["name"])) return refuse(422, "VALIDATION_FAILED");
    if (auto failure = writeFailure()) return *failure;
    // source refers into the vector, and push_back may move its elements. The copy is therefore
    // completed first, and source is not used afterwards.
    Recipe recipe{
        crypto::UUID::random().lowercaseString(), 1, source.contents, "USER", user, false, 0};
    recipe.contents["name"] = body["name"];
    recipe.contents["sharing"] = "PRIVATE";
    recipes.push_back(recipe);
    ++creations;
    return Reply::json(201, item(recipe, user, false));
  }

  Reply remove(const std::string& id, const json& body, const std::string& user) {
    Recipe* recipe = find(id);
    if (recipe == nullptr) return refuse(404, "NOT_FOUND");
    if (!keys(body, {"expected_version"}) || !body["expected_version"].is_number_integer()) {
      return refuse(400, "INVALID_REQUEST");
    }
    if (recipe->owner != user) return refuse(403, "FORBIDDEN");
    if (body["expected_version"] != recipe->version) return refuse(409, "VERSION_CONFLICT");
    // Built before the erase, after which the pointer no longer designates the deleted recipe. The
    // reply reports one version more than the last stored one.
    const json reply{{"id", id}, {"version", recipe->version + 1}, {"state", "DELETED"}};
    // The pointer's distance from the start of the vector is the index to erase.
    recipes.erase(recipes.begin() + (recipe - recipes.data()));
    return Reply::json(200, reply);
  }

  Reply meetingTargets(const json& body) {
    const json* cursor = member(body, "cursor");
    const json* limit = member(body, "limit");
    const std::string* workspace = stringAt(body, "workspace_id");
    const std::string* query = stringAt(body, "query");
    // The key check must stay in front: limit is dereferenced later in this condition and cursor
    // after it.
    if (!keys(body, {"workspace_id", "query", "kinds", "cursor", "limit"}) ||
        workspace == nullptr || query == nullptr || !limit->is_number_integer() ||
        limit->get<std::int64_t>() < 1 || limit->get<std::int64_t>() > 20) {
      return refuse(400, "INVALID_REQUEST");
    }
    std::size_t offset = 0;
    // A string cursor continues at its offset, null starts at the beginning, and other types are
    // refused.
    if (cursor->is_string()) {
      const std::optional<std::size_t> at = recipeOffsetOf(cursor->get<std::string>());
      if (!at) return refuse(400, "CURSOR_INVALID");
      offset = *at;
    } else if (!cursor->is_null()) {
      return refuse(400, "INVALID_REQUEST");
    }
    std::vector<std::pair<std::string, std::string>> found;
    // operator[] adds an empty list for an unknown workspace, so the search finds nothing instead
    // of failing.
    for (const auto& target : targets[*workspace]) {
      if (target.second.find(*query) != std::string::npos) found.push_back(target);
    }
    json items = json::array();
    // An offset beyond the matches makes the loop run zero times and ends with a null cursor. With
    // 25 matches and limit 20, the first page ends at 20 with "r1.20" and the second at 25 with
    // null.
    const std::size_t end = std::min(found.size(), offset + limit->get<std::size_t>());
    for (std::size_t i = offset; i < end; ++i) {
      items.push_back({{"kind", "MEETING"}, {"id", found[i].first}, {"label", found[i].second}});
    }
    return Reply::json(200, {{"items", std::move(items)},
                             {"next_cursor", end < found.size() ? json("r1." + std::to_string(end))
                                                                : json(nullptr)}});
  }
};

RecipeStore::RecipeStore() : impl_(std::make_unique<Impl>()) {}
RecipeStore::~RecipeStore() = default;

void RecipeStore::addMeetingTarget(const std::string& workspace, const std::string& id,
                                   const std::string& label) {
  std::lock_guard lock(impl_->mutex);
  impl_->targets[workspace].emplace_back(id, label);
}

void RecipeStore::setEditCapability(bool known) {
  std::lock_guard lock(impl_->mutex);
  impl_->editCapability = known;
}

// Holds one failure; a second call before a write has used it replaces the first.
void RecipeStore::failNextWrite(int status, const std::string& code) {
  std::lock_guard lock(impl_->mutex);
  impl_->nextWriteFailure = std::make_pair(status, code);
}

int RecipeStore::creations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->creations;
}

// Renders the recipe as the fixture user would see it in an editing read. An unknown id gives the
// JSON text null.
std::string RecipeStore::itemText(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  for (const Recipe& recipe : impl_->recipes) {
    if (recipe.id == id) return impl_->item(recipe, kFixtureUser, true).dump();
  }
  return "null";
}

// Moves the version on like a real edit, so a client that still holds the earlier version gets a
// conflict on its next write.
bool RecipeStore::changeDescription(const std::string& id, const std::string& description) {
  std::lock_guard lock(impl_->mutex);
  for (Recipe& recipe : impl_->recipes) {
    if (recipe.id != id) continue;
    recipe.contents["description"] = description;
    ++recipe.version;
    return true;
  }
  return false;
}

std::vector<std::string> RecipeStore::idsNamed(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> ids;
  for (const Recipe& recipe : impl_->recipes) {
    // Names must match exactly, and several recipes may share one, for example after a copy that
    // keeps its name.
    if (recipe.contents.value("name", "") == name) ids.push_back(recipe.id);
  }
  return ids;
}

std::shared_ptr<RecipeStore> installRecipeRoutes(ServiceDouble& service,
                                                 std::shared_ptr<SessionAccounts> accounts) {
  auto store = std::make_shared<RecipeStore>();
  using Handle = std::function<std::optional<Reply>(RecipeStore::Impl&, const std::string& user,
                                                    const Request&, const json& body)>;
  // Each route answers what is a recipe's and hands the rest on to the
  // route it replaces (the template catalogue, the folder search).
  const auto route = [&service, store, accounts](std::string method, std::string path,
                                                 Handle handle) {
    // The earlier handler is captured now, so routes that recipes should fall back to must be
    // installed before this call.
    ServiceDouble::Handler previous = service.routeHandler(method, path);
    service.route(method, path, [store, accounts, handle, previous](const Request& request) {
      const std::optional<std::string> user = accounts->userOf(request);
      {
        // The lock covers the refusals, which change the counter, and the handler. The block ends
        // before the earlier handler runs, so that one is called without this mutex.
        RecipeStore::Impl& impl = *store->impl_;
        std::lock_guard lock(impl.mutex);
        if (!user) return impl.refuse(401, "UNAUTHENTICATED");
        // Stays null for a request without a body; text that is not JSON is refused before a
        // handler sees it.
        json body;
        if (!request.body.empty()) {
          body = json::parse(request.body, nullptr, false);
          if (body.is_discarded()) return impl.refuse(400, "INVALID_REQUEST");
        }
        if (std::optional<Reply> reply = handle(impl, *user, request, body)) return *reply;
      }
      if (previous) return previous(request);
      return Reply::error(404, "NOT_FOUND");
    });
  };
  const auto isRecipe = [](RecipeStore::Impl& impl, const Request& request) {
    return impl.find(request.pathParams.at("id")) != nullptr;
  };

  route("GET", "/v1/templates-recipes",
        [](RecipeStore::Impl& impl, const std::string& user, const Request& request,
           const json&) -> std::optional<Reply> {
          const auto kind = request.query.find("kind");
          // A listing without kind=RECIPE goes on to the earlier route.
          if (kind == request.query.end() || kind->second != "RECIPE") return std::nullopt;
          return impl.list(request, user);
        });
  route("POST", "/v1/templates-recipes",
        [](RecipeStore::Impl& impl, const std::string& user, const Request&,
           const json& body) -> std::optional<Reply> {
          const json* contents = member(body, "contents");
          // A body without contents of kind RECIPE is declined rather than refused, so its errors
          // are left to the earlier route.
          if (contents == nullptr || !oneOf(member(*contents, "kind"), {"RECIPE"})) {
            return std::nullopt;
          }
          return impl.create(body, user);
        });
  route("GET", "/v1/templates-recipes/{id}",
        [isRecipe](RecipeStore::Impl& impl, const std::string& user, const Request& request,
                   const json&) -> std::optional<Reply> {
          if (!isRecipe(impl, request)) return std::nullopt;
          const auto editing = request.query.find("edit_capability");
          const bool withCopy = editing != request.query.end() && editing->second == "1";
          if (withCopy && !impl.editCapability) return impl.refuse(400, "INVALID_REQUEST");
          if (!request.query.contains("workspace_id")) return impl.refuse(400, "INVALID_REQUEST");
          // The pointer cannot be null here: isRecipe has just found the id, and the lock has been
          // held since.
          return Reply::json(200,
                             impl.item(*impl.find(request.pathParams.at("id")), user, withCopy));
        });
  route("PUT", "/v1/templates-recipes/{id}",
        [isRecipe](RecipeStore::Impl& impl, const std::string& user, const Request& request,
                   const json& body) -> std::optional<Reply> {
          if (!isRecipe(impl, request)) return std::nullopt;
          return impl.update(*impl.find(request.pathParams.at("id")), body, user);
        });
  route("DELETE", "/v1/templates-recipes/{id}",
        [isRecipe](RecipeStore::Impl& impl, const std::string& user, const Request& request,
                   const json& body) -> std::optional<Reply> {
          if (!isRecipe(impl, request)) return std::nullopt;  // a template's, or none
          return impl.remove(request.pathParams.at("id"), body, user);
        });
  route("POST", "/v1/templates-recipes/{id}/copies",
        [isRecipe](RecipeStore::Impl& impl, const std::string& user, const Request& request,
                   const json& body) -> std::optional<Reply> {
          if (!isRecipe(impl, request)) return std::nullopt;
          return impl.copy(*impl.find(request.pathParams.at("id")), body, user);
        });
  route("PUT", "/v1/templates-recipes/{id}/saved",
        [isRecipe](RecipeStore::Impl& impl, const std::string&, const Request& request,
                   const json& body) -> std::optional<Reply> {
          if (!isRecipe(impl, request)) return std::nullopt;
          if (!keys(body, {"workspace_id", "saved", "expected_version"}) ||
              !body["saved"].is_boolean() || !body["expected_version"].is_number_integer()) {
            return impl.refuse(400, "INVALID_REQUEST");
          }
          Recipe& recipe = *impl.find(request.pathParams.at("id"));
          // Compared with the saved counter, not the content version: a seeded own recipe expects
          // 1 here although its contents are at version 2.
          if (body["expected_version"] != recipe.savedVersion) {
            return impl.refuse(409, "VERSION_CONFLICT");
          }
          recipe.saved = body["saved"].get<bool>();
          // Moves on with each accepted request, even when the flag keeps its value.
          ++recipe.savedVersion;
          return Reply::json(
              200,
              {{"item_id", recipe.id}, {"saved", recipe.saved}, {"version", recipe.savedVersion}});
        });
  route("POST", "/v1/palette/query",
        [](RecipeStore::Impl& impl, const std::string&, const Request&,
           const json& body) -> std::optional<Reply> {
          const json* kinds = member(body, "kinds");
          // Only a search for exactly the one kind MEETING is answered here; a list with further
          // kinds is handed on whole.
          if (kinds == nullptr || *kinds != json::array({"MEETING"})) return std::nullopt;
          return impl.meetingTargets(body);
        });
  return store;
}

}  // namespace norvale::servicedouble
