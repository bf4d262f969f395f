/*
 * Checks the apply rules with tables and literal JSON, without a service or an editor. One
 * candidate, expecting note revision 7 and order version 3, is the fixed point that the body,
 * identity and saved-note tests measure against. The failure table runs real HTTPFailure values
 * through classify, so it also covers the status rule in RewriteCancellation. Each table row
 * prints its name when it fails.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/crypto/Sha256.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/rewrite/coordinator/RewriteApplyRequest.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace apply_test {
namespace {

using nlohmann::json;
using Failure = RewriteApplyRequest::DispatchedFailure;

const std::string kMeeting = "1c6d3e2f-0a4b-4d9c-b2f3-4e5d6c7b8a91";
const std::string kCandidate = "4f9a6b5c-3d7e-4a2f-a5c6-7b8c9daebdc4";

// Gives distinct lower-case ids by writing i + 1 as eight hex digits: the first starts 00000001
// and the twelfth 0000000c. The buffer holds the 36 characters and the terminator.
std::vector<std::string> blockIDs(std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "%08zx-0000-4000-8000-000000000000", i + 1);
    ids.push_back(id);
  }
  return ids;
}

TEST(RewriteApplyRequest, SelectionTable) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    bool admitted;
  };
  // Both entries are well-formed ids and the count is within the limit, so only the duplicate
  // check can refuse this row.
  std::vector<std::string> repeated = blockIDs(2);
  repeated[1] = repeated[0];
  // Twelve and thirteen sit on either side of maximumSelectedBlocks. The upper-case row differs
  // from an admitted id in letter case alone, so it pins the canonical form.
  const std::vector<Case> cases = {
      {"none", {}, false},
      {"one", blockIDs(1), true},
      {"twelve", blockIDs(12), true},
      {"thirteen", blockIDs(13), false},
      {"repeated", repeated, false},
      {"upper case", {"0000000A-0000-4000-8000-000000000000"}, false},
      {"not a UUID", {"block-1"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RewriteApplyRequest::selectionAdmitted(c.ids), c.admitted) << c.name;
}

json candidate() {
  return {{"id", kCandidate},
          {"version", 2},
          {"expected_note_revision", 7},
          {"expected_order_version", 3},
          {"proposed_note", {{"blocks", json::array()}}}};
}

TEST(RewriteApplyRequest, BodyAndIdentity) {
  EXPECT_EQ(RewriteApplyRequest::body(candidate(), std::nullopt, std::nullopt),
            (json{{"expected_candidate_version", 2},
                  {"expected_note_revision", 7},
                  {"expected_order_version", 3}}));
  const std::vector<std::string> ids = blockIDs(2);
  // The partial proposal gets a different note from the full candidate. Hashing the wrong one
  // would then give another digest and fail the test.
  json partial = candidate();
  partial["proposed_note"] = {{"blocks", json::array({1})}, {"kind", "RAW"}};
  const json body = RewriteApplyRequest::body(candidate(), ids, partial);
  EXPECT_EQ(body["selected_block_ids"], json(ids));
  // The digest is of the re-read partial proposal, not the full one.
  EXPECT_EQ(body["expected_preview_sha256"],
            crypto::sha256Hex(std::string(R"({"blocks":[1],"kind":"RAW"})")));

  // The target also carries "revision" and "target", which the expected identity below lacks: the
  // comparison is exact, so copying every member across would fail.
  const json target = {{"session_id", "s"},       {"document_handle", "d"},  {"nonce", "n"},
                       {"local_revision", 5},     {"selection_revision", 1}, {"revision", 7},
                       {"target", json::object()}};
  EXPECT_EQ(RewriteApplyRequest::identity(target, "op", candidate()),
            (json{{"session_id", "s"},
                  {"document_handle", "d"},
                  {"nonce", "n"},
                  {"local_revision", 5},
                  {"selection_revision", 1},
                  {"operation_id", "op"},
                  {"candidate_id", kCandidate},
                  {"candidate_version", 2}}));
}

// Holds the members of an accepted note and varies just the two numbers, so a refused row can be
// traced to the one thing it changes.
json savedNote(std::int64_t revision, std::int64_t order) {
  return {{"meeting_id", kMeeting},         {"kind", "RAW"},
          {"revision", revision},           {"order_version", order},
          {"blocks", json::array()},        {"origin_annotations", json::object()},
          {"evidence_links", json::array()}};
}

TEST(RewriteApplyRequest, SavedNoteTable) {
  struct Case {
    const char* name;
    json saved;
    std::string kind;
    bool accepted;
  };
  json extra = savedNote(8, 3);
  extra["title"] = "x";
  // Read these against the candidate's 7 and 3. Revision and order are judged separately: 8 with
  // order 2 is refused even though its revision is newer.
  const std::vector<Case> cases = {
      {"one revision on", savedNote(8, 3), "RAW", true},
      {"much newer", savedNote(20, 9), "RAW", true},
      {"same revision", savedNote(7, 3), "RAW", true},
      {"older revision", savedNote(6, 3), "RAW", false},
      {"older order", savedNote(8, 2), "RAW", false},
      {"other kind", savedNote(8, 3), "ENHANCED", false},
      {"extra key", extra, "RAW", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RewriteApplyRequest::savedNoteAccepted(c.saved, candidate(), kMeeting, c.kind),
              c.accepted)
        << c.name;
}

TEST(RewriteApplyRequest, DispatchedFailureTable) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool uncertain;
    bool saveKnown;
    bool editor;
    Failure expected;
  };
  // The same 409 feeds the first four rows. The first is a refusal, and each of the next three
  // changes one flag, which is enough to make the outcome unknown.
  const auto conflict = std::make_exception_ptr(HTTPFailure(409, "VERSION_CONFLICT"));
  // The remaining rows keep the favourable flags and vary the error, so there the status alone
  // decides. Status 0 is what the rewrite code throws for a reply that fails its checks.
  const std::vector<Case> cases = {
      {"409 before commit", conflict, false, false, true, Failure::refusedBeforeCommit},
      {"409 after an unknown outcome", conflict, true, false, true, Failure::unknown},
      {"409 after a known save", conflict, false, true, true, Failure::unknown},
      {"409 without an editor", conflict, false, false, false, Failure::unknown},
      {"503", std::make_exception_ptr(HTTPFailure(503)), false, false, true, Failure::unknown},
      {"408", std::make_exception_ptr(HTTPFailure(408)), false, false, true, Failure::unknown},
      {"429", std::make_exception_ptr(HTTPFailure(429)), false, false, true, Failure::unknown},
      {"invalid reply", std::make_exception_ptr(HTTPFailure(0)), false, false, true,
       Failure::unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RewriteApplyRequest::classify(c.error, c.uncertain, c.saveKnown, c.editor),
              c.expected)
        << c.name;
}

}  // namespace
}  // namespace apply_test
}  // namespace norvale
