/*
 * Checks the rules at the editor page's boundary: the envelope RecipeEditorValidator admits, the
 * snapshot RecipeEditorSnapshot parses, the state validateRecipeEditorState accepts and the URLs
 * recipeEditorURL lets through. Small builders supply a good value and the tables spoil it, mostly
 * in one place. Failures come in two types: BridgeFailure for shape and rate, RecipeDraftFailure
 * for the contents of the draft's fields. A validator remembers its last sequence and its recent
 * messages, so the order of calls matters within a test and the envelope table takes a new one per
 * row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json/BridgeFailure.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeDraftFields.h"
#include "features/recipes/rules/RecipeEditorPageChecks.h"
#include "features/recipes/rules/RecipeEditorSnapshot.h"
#include "features/recipes/rules/RecipeEditorValidator.h"

namespace norvale {
namespace recipe_editor_page_bridge_test {

using nlohmann::json;

// Sixty-four letters, as long as the wrong nonce in the envelope table, so that row differs in
// value and not in length.
const std::string kNonce(64, 'a');
constexpr const char* kGeneration = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kDraftID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kItemID = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Carries no draft fields, which keeps the envelope tests free of the rules for field contents.
json retryPayload() {
  return {{"editingGeneration", kGeneration}, {"clientDraftId", kDraftID}};
}

// Lays changes over a well-formed envelope: the text "<drop>" removes a key, another value
// replaces or adds it. For example {"payload": "<drop>"} gives a message without a payload, and
// {"extra": 1} one with a key too many.
std::string message(std::int64_t seq, json changes = json::object()) {
  json envelope = {{"protocol_version", 1},
                   {"nonce", kNonce},
                   {"seq", seq},
                   {"context_epoch", 1},
                   {"action", "RETRY_RECIPE_MUTATION"},
                   {"payload", retryPayload()}};
  for (auto& [key, value] : changes.items()) {
    if (value.is_string() && value == "<drop>") {
      envelope.erase(key);
    } else {
      envelope[key] = value;
    }
  }
  return envelope.dump();
}

// None means the message was admitted, which also moves the validator's sequence on. An exception
// other than BridgeFailure is not caught and fails the test.
std::optional<BridgeFailure::Kind> refusal(RecipeEditorValidator& validator,
                                           const std::string& text) {
  try {
    validator.admit(text);
    return std::nullopt;
  } catch (const BridgeFailure& failure) {
    return failure.kind();
  }
}

TEST(RecipeEditorValidator, EnvelopeTable) {
  struct Case {
    const char* what;
    json changes;
    bool admitted;
  };
  // Types are checked along with values: true and "1" do not pass for protocol version 1.
  // NEW_RECIPE is an action of the recipes screen and is unknown to this page.
  const std::vector<Case> cases = {
      {"a well-formed message", json::object(), true},
      {"protocol version 2", {{"protocol_version", 2}}, false},
      {"protocol version true", {{"protocol_version", true}}, false},
      {"protocol version as text", {{"protocol_version", "1"}}, false},
      {"another nonce", {{"nonce", std::string(64, 'b')}}, false},
      {"context epoch 0", {{"context_epoch", 0}}, false},
      {"an extra envelope key", {{"extra", 1}}, false},
      {"no payload", {{"payload", "<drop>"}}, false},
      {"payload not an object", {{"payload", json::array()}}, false},
      {"action not a string", {{"action", 3}}, false},
      {"an unknown action", {{"action", "NEW_RECIPE"}}, false},
      {"payload with an extra key",
       {{"payload", {{"editingGeneration", kGeneration}, {"clientDraftId", kDraftID}, {"x", 1}}}},
       false},
      {"payload without the draft", {{"payload", {{"editingGeneration", kGeneration}}}}, false},
      {"upper-case generation",
       {{"payload",
         {{"editingGeneration", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
          {"clientDraftId", kDraftID}}}},
       false},
  };
  for (const Case& c : cases) {
    // A new validator per row with a clock standing at 0: each row can use sequence 1, and no row
    // uses up another's share of the rate limit.
    RecipeEditorValidator validator(kNonce, [] { return 0.0; });
    const std::optional<BridgeFailure::Kind> refused = refusal(validator, message(1, c.changes));
    EXPECT_EQ(!refused.has_value(), c.admitted) << c.what;
    if (refused) EXPECT_EQ(*refused, BridgeFailure::Kind::badFrame) << c.what;
    // A refused message leaves the last sequence at 0, so its number isn't used up.
    EXPECT_EQ(validator.lastSequence(), c.admitted ? 1 : 0) << c.what;
  }
}

TEST(RecipeEditorValidator, SequenceOnlyGrowsAndGapsAreAllowed) {
  double now = 0;
  RecipeEditorValidator validator(kNonce, [&now] { return now; });
  // The first sequence may be 3; it needn't start at 1. The context epoch is passed on in the
  // command, not compared here with an expected one.
  const RecipeEditorCommand command = validator.admit(message(3, {{"context_epoch", 7}}));
  EXPECT_EQ(command.action, "RETRY_RECIPE_MUTATION");
  EXPECT_EQ(command.payload, retryPayload());
  EXPECT_EQ(command.contextEpoch, 7);
  // Equal to the last sequence is refused just like lower, so a message can't be admitted twice.
  EXPECT_EQ(refusal(validator, message(3)), BridgeFailure::Kind::badFrame);
  EXPECT_EQ(refusal(validator, message(2)), BridgeFailure::Kind::badFrame);
  EXPECT_EQ(validator.lastSequence(), 3);
  // Going from 3 to 10 is fine, as the number has to grow and not to count.
  EXPECT_EQ(refusal(validator, message(10)), std::nullopt);
  EXPECT_EQ(validator.lastSequence(), 10);
}

TEST(RecipeEditorValidator, FortyMessagesInAnyRollingSecondCountingRefusedOnes) {
  double now = 100;
  RecipeEditorValidator validator(kNonce, [&now] { return now; });
  // Twenty refused for their content and nineteen admitted fill 39 slots.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(refusal(validator, "{"), BridgeFailure::Kind::badFrame);
  for (int i = 1; i <= 19; ++i) EXPECT_EQ(refusal(validator, message(i)), std::nullopt);
  now = 100.5;
  // This is the 40th message within the second, 20 refused and 20 admitted, and so the last one
  // let through.
  EXPECT_EQ(refusal(validator, message(20)), std::nullopt);
  // Its content is fine, so the refusal has its own kind, rateLimit. Sequence 21 is not used up
  // and is admitted further down.
  EXPECT_EQ(refusal(validator, message(21)), BridgeFailure::Kind::rateLimit);
  EXPECT_EQ(validator.lastSequence(), 20);
  // The 41st was not recorded: once the first 39 fall out of the window
  // (at or before now - 1), the one at 100.5 is the only one left.
  now = 101.0;
  // Sequences 21 to 59 are 39 messages; with the one from 100.5 they fill the 40 slots again, and
  // 60 is one too many.
  for (int i = 21; i <= 59; ++i) EXPECT_EQ(refusal(validator, message(i)), std::nullopt) << i;
  EXPECT_EQ(refusal(validator, message(60)), BridgeFailure::Kind::rateLimit);
}

TEST(RecipeEditorValidator, OversizedMessageIsRefusedByTheParser) {
  RecipeEditorValidator validator(kNonce, [] { return 0.0; });
  json payload = retryPayload();
  // The padding alone is 262,144 bytes, which is 256 KiB, so the rest of the envelope takes the
  // message beyond that.
  const std::string big = message(1, {{"padding", std::string(262'144, 'x')}});
  // Any standard exception will do here, because the refusal comes from parsing and need not be a
  // BridgeFailure.
  EXPECT_THROW(validator.admit(big), std::exception);
  EXPECT_EQ(validator.lastSequence(), 0);
}

TEST(RecipeEditorSnapshot, ParseTable) {
  const json fields = RecipeDraftFields::blank().wire();
  const json good = {
      {"editingGeneration", kGeneration}, {"clientDraftId", kDraftID}, {"draftSeq", 4},
      {"compositionGeneration", 2},       {"composing", false},        {"fields", fields}};
  const RecipeEditorSnapshot parsed = RecipeEditorSnapshot::parse(good);
  EXPECT_EQ(parsed.generation, kGeneration);
  EXPECT_EQ(parsed.draft, kDraftID);
  EXPECT_EQ(parsed.sequence, 4);
  EXPECT_EQ(parsed.composition, 2);
  ASSERT_TRUE(parsed.fields);
  EXPECT_EQ(*parsed.fields, RecipeDraftFields::blank());

  json withoutFields = good;
  // Null fields are a valid snapshot and parse to none; they are not an error.
  withoutFields["fields"] = nullptr;
  EXPECT_FALSE(RecipeEditorSnapshot::parse(withoutFields).fields);

  // Copies the good snapshot and sets one key, so each bad value differs from it in a single
  // place.
  const auto changed = [&](const char* key, json value) {
    json copy = good;
    copy[key] = std::move(value);
    return copy;
  };
  // Covers an extra key, a negative sequence, a number in place of a boolean, an upper-case id,
  // fields that are no object and a snapshot that is no object.
  for (const json& bad : {changed("extra", 1), changed("draftSeq", -1), changed("composing", 0),
                          changed("clientDraftId", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"),
                          changed("fields", "x"), json::array()}) {
    EXPECT_THROW(RecipeEditorSnapshot::parse(bad), BridgeFailure) << bad;
  }
  // The snapshot's shape is right and a value inside its fields is not, so the failure is a
  // RecipeDraftFailure instead of a BridgeFailure.
  json badFields = fields;
  badFields["category"] = "NONE";
  EXPECT_THROW(RecipeEditorSnapshot::parse(changed("fields", badFields)), RecipeDraftFailure);
}

// A state that passes, with its parts depending on each other: draft, accepted and durable
// sequence agree at 5, one field error is marked, and both saving and deleting are offered. A row
// that takes the fields away must therefore clear the errors and both offers too if it is to pass.
json editorState() {
  return {{"schemaVersion", 1},
          {"contextEpoch", 1},
          {"active", true},
          {"editingGeneration", kGeneration},
          {"clientDraftId", kDraftID},
          {"itemId", kItemID},
          {"baseVersion", 3},
          {"draftSeq", 5},
          {"acceptedSeq", 5},
          {"durableSeq", 5},
          {"acknowledgedSeq", 4},
          {"compositionGeneration", 0},
          {"composing", false},
          {"saveState", "LOCAL_SAVED"},
          {"display", "LOCAL"},
          {"fields", RecipeDraftFields::blank().wire()},
          {"fieldErrors", json::array({{{"path", "name"}, {"code", "INVALID"}}})},
          {"status", ""},
          {"canSave", true},
          {"canDelete", true},
          {"canUseSaved", false},
          {"pendingOperation", nullptr},
          {"conflict", nullptr},
          {"deleteConfirmation", nullptr},
          {"discardConfirmation", nullptr},
          {"draftRefusal", nullptr},
          {"closeRequestId", nullptr},
          {"models",
           json::array({{{"id", "standard"}, {"label", "標準モデル"}, {"available", true}}})}};
}

TEST(RecipeEditorState, CheckTable) {
  // Each change works on a new state, so rows can't affect one another.
  const auto with = [](std::function<void(json&)> change) {
    json state = editorState();
    change(state);
    return state;
  };
  // Matches the good state's recipe and its version 3, so it is accepted as it stands and the rows
  // below spoil one part of it.
  const json deletion = {{"confirmationId", kGeneration},
                         {"itemId", kItemID},
                         {"baseVersion", 3},
                         {"itemName", "議事録まとめ"}};
  json seventeenErrors = json::array();
  for (int i = 0; i < 17; ++i) seventeenErrors.push_back({{"path", "name"}, {"code", "INVALID"}});
  json oneHundredOneModels = json::array();
  // The ids differ, m0 to m100, so the list is refused for its length and not for a repeated id.
  for (int i = 0; i < 101; ++i)
    oneHundredOneModels.push_back(
        {{"id", "m" + std::to_string(i)}, {"label", "モデル"}, {"available", true}});

  struct Case {
    const char* what;
    json state;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"a full state", editorState(), true},
      {"a missing key", with([](json& s) { s.erase("models"); }), false},
      {"an extra key", with([](json& s) { s["extra"] = 1; }), false},
      {"schema 2", with([](json& s) { s["schemaVersion"] = 2; }), false},
      {"context epoch 0", with([](json& s) { s["contextEpoch"] = 0; }), false},
      {"a never-saved recipe", with([](json& s) {
         // A recipe that was never saved has nothing to delete, so the offer goes together with
         // the id.
         s["itemId"] = nullptr;
         s["canDelete"] = false;
       }),
       true},
      {"draftSeq ahead of acceptedSeq", with([](json& s) { s["draftSeq"] = 6; }), false},
      {"durable beyond accepted", with([](json& s) { s["durableSeq"] = 6; }), false},
      {"acknowledged beyond accepted", with([](json& s) { s["acknowledgedSeq"] = 6; }), false},
      {"a number as a boolean", with([](json& s) { s["active"] = 1; }), false},
      {"an unknown save state", with([](json& s) { s["saveState"] = "DIRTY"; }), false},
      {"a lower-case display", with([](json& s) { s["display"] = "local"; }), false},
      {"a status of 2001 scalars", with([](json& s) { s["status"] = std::string(2001, 'x'); }),
       false},
      {"17 field errors", with([&](json& s) { s["fieldErrors"] = seventeenErrors; }), false},
      {"an unknown error path", with([](json& s) { s["fieldErrors"][0]["path"] = "models"; }),
       false},
      {"101 models", with([&](json& s) { s["models"] = oneHundredOneModels; }), false},
      {"two models of one id", with([](json& s) { s["models"].push_back(s["models"][0]); }), false},
      {"no fields but saving offered", with([](json& s) {
         // Errors and the delete offer are cleared, which leaves canSave as the one thing that
         // contradicts the missing fields.
         s["fields"] = nullptr;
         s["fieldErrors"] = json::array();
         s["canDelete"] = false;
       }),
       false},
      {"no fields and nothing offered", with([](json& s) {
         s["fields"] = nullptr;
         s["fieldErrors"] = json::array();
         s["canSave"] = s["canDelete"] = false;
       }),
       true},
      {"no fields but errors marked", with([](json& s) {
         // The error on the name stays behind: without fields there is nothing it could mark.
         s["fields"] = nullptr;
         s["canSave"] = s["canDelete"] = false;
       }),
       false},
      {"an operation in flight while saving is offered", with([](json& s) {
         // canSave and canDelete are still true from the good state, and a pending operation
         // allows neither.
         s["pendingOperation"] = {{"kind", "UPDATE"}, {"phase", "SENDING"}, {"submittedSeq", 5}};
       }),
       false},
      {"an operation in flight, nothing offered", with([](json& s) {
         // The same operation with both offers withdrawn; a phase of UNKNOWN counts as pending
         // too.
         s["pendingOperation"] = {{"kind", "UPDATE"}, {"phase", "UNKNOWN"}, {"submittedSeq", 5}};
         s["canSave"] = s["canDelete"] = false;
       }),
       true},
      {"views in another order", with([](json& s) {
         // The right three views, but the order is part of the rule: LOCAL, BASE, SERVER.
         s["conflict"] = {{"serverVersion", 4},
                          {"availableViews", json::array({"SERVER", "BASE", "LOCAL"})}};
       }),
       false},
      {"a conflict", with([](json& s) {
         s["conflict"] = {{"serverVersion", 4},
                          {"availableViews", json::array({"LOCAL", "BASE", "SERVER"})}};
       }),
       true},
      {"a delete confirmation for this version",
       with([&](json& s) { s["deleteConfirmation"] = deletion; }), true},
      {"a delete confirmation for another version", with([&](json& s) {
         s["deleteConfirmation"] = deletion;
         // The state is at version 3, so agreeing to delete version 2 would confirm something the
         // page no longer shows.
         s["deleteConfirmation"]["baseVersion"] = 2;
       }),
       false},
      {"a delete confirmation for another recipe", with([&](json& s) {
         s["deleteConfirmation"] = deletion;
         // A well-formed id, but not the one of the recipe on display.
         s["deleteConfirmation"]["itemId"] = kDraftID;
       }),
       false},
      {"version 0 and an unreadable version both count as none", with([&](json& s) {
         s["itemId"] = nullptr;
         s["canDelete"] = false;
         // The state's 0 and the confirmation's "x" both read as no version, and none equals none.
         // The two item ids are null for the same reason: confirmation and state have to match
         // there as well.
         s["baseVersion"] = 0;
         s["deleteConfirmation"] = deletion;
         s["deleteConfirmation"]["itemId"] = nullptr;
         s["deleteConfirmation"]["baseVersion"] = "x";
       }),
       true},
      {"a revoked state with a delete confirmation", with([&](json& s) {
         // Fields, errors and offers are cleared as a revoked state needs, so the confirmation is
         // the reason for the refusal.
         s["saveState"] = "REVOKED";
         s["fields"] = nullptr;
         s["fieldErrors"] = json::array();
         s["canSave"] = s["canDelete"] = false;
         s["deleteConfirmation"] = deletion;
       }),
       false},
      {"a revoked state with fields", with([](json& s) {
         // Here the fields are what is left over; a revoked state may not carry them.
         s["saveState"] = "REVOKED";
         s["canSave"] = s["canDelete"] = false;
       }),
       false},
      {"a discard confirmation", with([](json& s) {
         s["discardConfirmation"] = {{"confirmationId", kGeneration}, {"hasPending", true}};
       }),
       true},
      {"a discard confirmation with a numeric flag", with([](json& s) {
         // The number 1 does not pass for true, as with the other flags.
         s["discardConfirmation"] = {{"confirmationId", kGeneration}, {"hasPending", 1}};
       }),
       false},
      {"a draft the full disk refused", with([](json& s) {
         // A refusal cause goes with the ERROR save state, and saving isn't offered while the
         // draft is not stored. The next row names the same cause in a LOCAL_SAVED state and is
         // refused.
         s["saveState"] = "ERROR";
         s["canSave"] = false;
         s["draftRefusal"] = "DISK_FULL";
       }),
       true},
      {"a refusal named while the draft is stored",
       with([](json& s) { s["draftRefusal"] = "DISK_FULL"; }), false},
      {"a refusal of no known cause", with([](json& s) {
         // State and offer are set as in the accepted row, so the unknown cause alone decides.
         s["saveState"] = "ERROR";
         s["canSave"] = false;
         s["draftRefusal"] = "FULL";
       }),
       false},
      {"an upper-case close request",
       with([](json& s) { s["closeRequestId"] = "7C9E6679-7425-40DE-944B-E07FC1F90AE7"; }), false},
  };
  for (const Case& c : cases) {
    bool accepted = true;
    try {
      validateRecipeEditorState(c.state);
    } catch (const BridgeFailure& failure) {
      // The table expects refusals of one kind; a RecipeDraftFailure would escape this catch and
      // fail the test.
      EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame) << c.what;
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.what;
  }
}

TEST(RecipeEditorState, FieldErrorsPassThroughAndSizeIsBounded) {
  json state = editorState();
  // A bad value inside the fields surfaces as the draft's own failure type, not rewrapped as a
  // BridgeFailure.
  state["fields"]["scenario"] = "NEVER";
  EXPECT_THROW(validateRecipeEditorState(state), RecipeDraftFailure);

  // Each field within its own bound, the whole state over 256 KiB.
  state = editorState();
  state["fields"]["prompt"] = std::string(40'000, 'x');
  state["fields"]["description"] = std::string(1'000, 'y');
  EXPECT_NO_THROW(validateRecipeEditorState(state));
  // Fills the list with long entries of distinct ids. Together with the model already there that
  // makes 101, one more than the list may hold.
  for (int i = 0; i < 100; ++i) {
    state["models"].push_back({{"id", std::string(190, 'a') + std::to_string(i)},
                               {"label", std::string(200, 'l')},
                               {"available", false}});
  }
  // Drops the original model, which brings the list back to 100 so that its length can't be the
  // reason for a refusal.
  state["models"].erase(0);
  state["status"] = std::string(2000, 's');
  // About 40,000 bytes of prompt, 43,000 of models and 3,000 of description and status come to
  // some 87,000, well under 262,144.
  EXPECT_NO_THROW(validateRecipeEditorState(state));        // still below the bound
  // The prompt still has 40,000 characters, but takes 240,000 bytes once written as JSON. That
  // alone would fit; the models' 43,000 or so carry the state over the bound, which shows that the
  // size is measured on the escaped text.
  state["fields"]["prompt"] = std::string(40'000, '\x01');  // escaped: six bytes each
  EXPECT_THROW(validateRecipeEditorState(state), BridgeFailure);
}

TEST(RecipeEditorURL, PageAndResources) {
  // Each row holds a URL, whether it is asked for as a resource, and the expected answer. The
  // index page passes both ways, the style sheet as a resource only, and the script neither way. A
  // port, query, fragment, user part, other host or other scheme refuses a URL.
  const std::vector<std::tuple<const char*, bool, bool>> cases = {
      {"norvale-jp-recipe-editor://app/index.html", false, true},
      {"norvale-jp-recipe-editor://app/index.html", true, true},
      {"norvale-jp-recipe-editor://app/recipe-editor.css", true, true},
      {"norvale-jp-recipe-editor://app/recipe-editor.css", false, false},
      {"norvale-jp-recipe-editor://app/recipe-editor.js", true, false},
      {"norvale-jp-recipe-editor://app:80/index.html", false, false},
      {"norvale-jp-recipe-editor://app/index.html?x=1", false, false},
      {"norvale-jp-recipe-editor://app/index.html#top", false, false},
      {"norvale-jp-recipe-editor://user@app/index.html", false, false},
      {"norvale-jp-recipe-editor://other/index.html", false, false},
      {"norvale-jp-metadata://app/index.html", false, false},
      {"https://app/index.html", true, false},
  };
  for (const auto& [url, resource, accepted] : cases)
    EXPECT_EQ(recipeEditorURL(std::string_view(url), resource), accepted) << url << resource;
  // No URL at all is refused, not treated as an error.
  EXPECT_FALSE(recipeEditorURL(std::nullopt, true));
}

}  // namespace recipe_editor_page_bridge_test
}  // namespace norvale
