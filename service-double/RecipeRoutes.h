#pragma once

#include <memory>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class ServiceDouble;
class SessionAccounts;

// The double's recipes: about thirty curated ones, a few of the fixture
// user's own and one shared by a colleague, each with its saved flag and its
// saved version, plus the meeting notes the recipe target search finds.
// Thread-safe: handlers use it on the serving thread, tests and seeds on
// their own.
class RecipeStore {
 public:
  RecipeStore();
  ~RecipeStore();
  RecipeStore(const RecipeStore&) = delete;
  RecipeStore& operator=(const RecipeStore&) = delete;

  // A meeting note the target search offers in `workspace`.
  void addMeetingTarget(const std::string& workspace, const std::string& id,
                        const std::string& label);
  // Whether the reads know "edit_capability"; an older service answers 400.
  void setEditCapability(bool known);
  // The next write of a recipe's contents answers this status instead.
  void failNextWrite(int status, const std::string& code);
  // Recipes created (by POST or copy) since the start.
  int creations() const;
  // The current item of a recipe, or null JSON when there is none.
  std::string itemText(const std::string& id) const;
  // Another device's edit: the recipe's description changes and its version
  // goes up by one. False when there is no such recipe.
  bool changeDescription(const std::string& id, const std::string& description);
  // The ids of the recipes whose name is `name`.
  std::vector<std::string> idsNamed(const std::string& name) const;

 private:
  friend std::shared_ptr<RecipeStore> installRecipeRoutes(ServiceDouble&,
                                                          std::shared_ptr<SessionAccounts>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs, for a live bearer of `accounts`, beside the template routes
// already there (requests for templates are handed on to them):
//   GET  /v1/templates-recipes?kind=RECIPE&workspace_id&tab&query&limit[&scenario][&cursor]
//        [&saved_capability=1][&edit_capability=1]
//        -> {"items": [...], "saved_available", "next_cursor", "can_create"}
//        pages of at most `limit` (1 ... 20), DISCOVER: every recipe the user
//        sees, MINE: the user's own and saved ones; "next_cursor" always
//        present; "can_create" only with edit_capability
//   GET  /v1/templates-recipes/{id}  -> the item: "id", "version", "contents",
//        "origin", "saved", "saved_version", "can_edit", and "can_copy" exactly
//        when edit_capability=1 was asked for
//   PUT  /v1/templates-recipes/{id}/saved {"workspace_id","saved","expected_version"}
//   POST /v1/templates-recipes {"workspace_id","base_version": 0,"contents"}
//   PUT  /v1/templates-recipes/{id} {"workspace_id","base_version","contents"}
//        (409 when the base is not the current version, 422 bad contents)
//   POST /v1/templates-recipes/{source}/copies {"workspace_id","source_revision","name"}
//        (409 when the source revision is not current)
//        these three answer the eight-key item
//   DELETE /v1/templates-recipes/{id} {"expected_version"}
//        -> exactly {"id", "version", "state": "DELETED"}
//   POST /v1/palette/query with "kinds": ["MEETING"] -> the meeting targets
// Writes are replayed by the double's idempotency store.
std::shared_ptr<RecipeStore> installRecipeRoutes(ServiceDouble& service,
                                                 std::shared_ptr<SessionAccounts> accounts);

}  // namespace norvale::servicedouble
