#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/crypto/Base64.h"
#include "base/crypto/Sha256.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHandoffForTesting.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/rules/EditorRevokeReason.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"

// The rewrite payloads' way into the page: chunked frames, the receipt that
// ends the wait, and what preparation and publication make of it. The page
// is played by the test through the frames it posts.

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kOperation[] = "3a5c7e9b-1d3f-4a5b-8c7d-9e1f3a5b7c9d";
constexpr char kCandidate[] = "4b6d8f0a-2c4e-4b6d-8e0f-1a3b5c7d9e0f";
constexpr char kToken[] = "2e3f4a5b-6c7d-4e8f-9a0b-1c2d3e4f5a6b";
const std::string kApplyHash(64, 'a');

using Failure = SummaryInputFailure::Kind;

class EditorHostRewriteTransfer : public ::testing::Test {
 public:
  EditorHostRewriteTransfer() {
    harness.make();
    harness.open();
    harness.postNext(
        "HISTORY_STATE",
        {{"local_revision", 0}, {"can_undo", false}, {"can_redo", false}, {"request_id", nullptr}});
  }

  EditorHost& host() { return *harness.host; }
  EditorHostState& state() { return harness.state(); }

  json identity() const {
    const Binding& b = *harness.host->binding();
    return {{"session_id", b.sessionID()}, {"document_handle", b.handle()},
            {"nonce", b.nonce()},          {"local_revision", 0},
            {"selection_revision", 0},     {"operation_id", kOperation},
            {"candidate_id", kCandidate},  {"candidate_version", 1}};
  }
  static json proposal(const std::string& text = "整えた本文") {
    return {{"meeting_id", "m"}, {"blocks", json::array({{{"text", text}}})}};
  }
  static json candidate(const json& proposed) {
    return {
        {"proposed_note", proposed}, {"expected_note_revision", 3}, {"expected_order_version", 2}};
  }
  static json target() { return {{"mode", "WHOLE_NOTE"}}; }

  std::shared_ptr<HandoffOutcome<json>> prepare(const json& proposed) {
    return startHandoffForTesting(harness, scope,
                                  host().prepareRewrite(identity(), candidate(proposed), target()));
  }

  // The payloads of the frames of `type` sent so far.
  std::vector<json> payloads(const std::string& type) const {
    std::vector<json> found;
    for (const json& frame : harness.sent(type)) found.push_back(frame["payload"]);
    return found;
  }
  // The text the chunks of `transfer` carry, joined in order.
  std::string carried(const std::string& transfer, std::vector<std::size_t>* sizes = nullptr) {
    std::string text;
    std::int64_t index = 0;
    for (const json& chunk : payloads("REWRITE_TRANSFER_CHUNK")) {
      if (chunk["transfer"] != transfer) continue;
      EXPECT_EQ(chunk["index"], index++);
      EXPECT_EQ(chunk["operation_id"], kOperation);
      const auto bytes = crypto::base64DecodeStrict(chunk["base64"].get<std::string>());
      if (!bytes) {
        ADD_FAILURE() << "chunk not in strict Base64";
        continue;
      }
      if (sizes) sizes->push_back(bytes->size());
      text.append(bytes->begin(), bytes->end());
    }
    return text;
  }
  std::string lastTransfer() {
    auto begins = payloads("REWRITE_TRANSFER_BEGIN");
    return begins.empty() ? std::string() : begins.back()["transfer"].get<std::string>();
  }

  json preparedReceipt(const json& proposed) {
    return {{"disposition", "PREPARED"},
            {"operation_id", kOperation},
            {"transfer_id", lastTransfer()},
            {"candidate_id", kCandidate},
            {"candidate_version", 1},
            {"prepared_token", kToken},
            {"local_revision", 0},
            {"prospective_sha256", crypto::sha256Hex(canonicalJSONData(proposed))}};
  }
  json appliedReceipt(std::int64_t revision, std::int64_t order) {
    return {
        {"disposition", "APPLIED"},   {"operation_id", kOperation}, {"transfer_id", lastTransfer()},
        {"candidate_id", kCandidate}, {"candidate_version", 1},     {"prepared_token", kToken},
        {"local_revision", 0},        {"revision", revision},       {"order_version", order}};
  }
  json rejectedReceipt(const std::string& stage) {
    const bool prepare = stage == "PREPARE";
    return {{"disposition", "REJECTED"},
            {"operation_id", kOperation},
            {"transfer_id", lastTransfer()},
            {"stage", stage},
            {"candidate_id", kCandidate},
            {"candidate_version", 1},
            {"publication", "UNPUBLISHED"},
            {"code",
             prepare ? "NOTE_REWRITE_PREPARATION_FAILED" : "NOTE_REWRITE_PUBLICATION_UNCONFIRMED"}};
  }
  void answer(const json& receipt) {
    harness.postNext("REWRITE_RECEIPT", receipt);
    harness.executor.runUntilIdle();
  }
  // A rewrite the page has prepared under kToken.
  void holdPrepared() {
    state().rewriteIdentity = identity();
    state().rewritePreparedToken = kToken;
  }

  EditorHostHarnessForTesting harness;
  TaskScope scope{harness.executor};
};

TEST_F(EditorHostRewriteTransfer, APreparationSendsTheProposalInChunksAndEndsWithItsReceipt) {
  const json proposed = proposal();
  auto prepared = prepare(proposed);
  EXPECT_FALSE(prepared->done) << "waits for the page";
  EXPECT_EQ(state().rewriteIdentity, identity());

  const auto begins = payloads("REWRITE_TRANSFER_BEGIN");
  ASSERT_EQ(begins.size(), 1u);
  const json& begin = begins[0];
  const std::string transfer = begin["transfer"];
  EXPECT_TRUE(std::regex_match(
      transfer, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  const std::string text = canonicalJSONData(json{{"identity", identity()},
                                                  {"expected_note_revision", 3},
                                                  {"expected_order_version", 2},
                                                  {"target", target()},
                                                  {"proposed_note", proposed}});
  EXPECT_EQ(begin, (json{{"operation_id", kOperation},
                         {"transfer", transfer},
                         {"stage", "PREPARE"},
                         {"candidate_id", kCandidate},
                         {"candidate_version", 1},
                         {"bytes", text.size()},
                         {"sha256", crypto::sha256Hex(text)},
                         {"chunks", 1}}));
  EXPECT_EQ(carried(transfer), text);
  EXPECT_EQ(payloads("REWRITE_TRANSFER_END"),
            (std::vector<json>{{{"operation_id", kOperation}, {"transfer", transfer}}}));

  const json receipt = preparedReceipt(proposed);
  answer(receipt);
  ASSERT_TRUE(prepared->done);
  EXPECT_EQ(prepared->value, receipt);
  EXPECT_EQ(state().rewritePreparedToken, kToken);
  EXPECT_FALSE(state().rewriteReceiptWaiter);
}

// The payload is cut into 65536-byte slices; the last one holds the rest.
TEST_F(EditorHostRewriteTransfer, ChunksAreFullSlicesAndARemainder) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {
      {65535, {65535}}, {65536, {65536}}, {65537, {65536, 1}}, {131073, {65536, 65536, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // A proposal padded so that the whole payload has exactly c.bytes.
    json proposed = proposal("");
    const std::size_t bare = canonicalJSONData(json{{"identity", identity()},
                                                    {"expected_note_revision", 3},
                                                    {"expected_order_version", 2},
                                                    {"target", target()},
                                                    {"proposed_note", proposed}})
                                 .size();
    proposed["blocks"][0]["text"] = std::string(c.bytes - bare, 'x');
    auto prepared = prepare(proposed);
    const json begin = payloads("REWRITE_TRANSFER_BEGIN").back();
    EXPECT_EQ(begin["bytes"], c.bytes);
    EXPECT_EQ(begin["chunks"], c.sizes.size());
    std::vector<std::size_t> sizes;
    const std::string text = carried(begin["transfer"], &sizes);
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(json(crypto::sha256Hex(text)), begin["sha256"]);
    answer(preparedReceipt(proposed));
    ASSERT_TRUE(prepared->value);
    state().rewriteIdentity.reset();
    state().rewritePreparedToken.reset();
  }
}

// Preparation ends in `blocked` unless the page confirms it holds exactly
// this proposal; the identity stays for the release that follows.
TEST_F(EditorHostRewriteTransfer, APreparationTheReceiptDoesNotConfirmIsBlocked) {
  struct Case {
    const char* name;
    std::function<json(EditorHostRewriteTransfer&, const json& proposed)> receipt;
    // How long the page keeps silent first.
    Nanoseconds silence;
  };
  const std::vector<Case> cases = {
      {"another proposal's digest",
       [](auto& t, const json&) { return t.preparedReceipt(proposal("別の本文")); }, 0s},
      {"refused by the page", [](auto& t, const json&) { return t.rejectedReceipt("PREPARE"); },
       0s},
      {"confirmed after 8 seconds", [](auto& t, const json& p) { return t.preparedReceipt(p); },
       8s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json proposed = proposal();
    auto prepared = prepare(proposed);
    const json receipt = c.receipt(*this, proposed);
    harness.executor.advance(c.silence);
    answer(receipt);
    harness.executor.advance(8s);
    harness.executor.runUntilIdle();
    ASSERT_TRUE(prepared->done);
    EXPECT_EQ(prepared->failure<SummaryInputFailure>(), SummaryInputFailure(Failure::blocked));
    EXPECT_EQ(state().rewriteIdentity, identity()) << "kept for the release";
    EXPECT_FALSE(state().rewriteReceiptWaiter);
    EXPECT_FALSE(host().stopped()) << "a late or refused receipt is no protocol fault";
    state().rewriteIdentity.reset();
    state().rewritePreparedToken.reset();
  }
}

// Digests on the wire are lower-case hex: a receipt with an upper-case one
// is a malformed frame, which ends the session; the wait still ends.
TEST_F(EditorHostRewriteTransfer, AReceiptWithAnUpperCaseDigestIsRefusedAsMalformed) {
  const json proposed = proposal();
  auto prepared = prepare(proposed);
  json receipt = preparedReceipt(proposed);
  std::string digest = receipt["prospective_sha256"];
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  receipt["prospective_sha256"] = digest;
  answer(receipt);
  EXPECT_TRUE(host().stopped());
  EXPECT_FALSE(prepared->done) << "not taken as an answer";
  EXPECT_FALSE(state().rewritePreparedToken);
  harness.executor.advance(8s);
  ASSERT_TRUE(prepared->done);
  EXPECT_EQ(prepared->failure<SummaryInputFailure>(), SummaryInputFailure(Failure::blocked));
}

TEST_F(EditorHostRewriteTransfer, TheWaitEndsAtEightSecondsAndNotBefore) {
  const json proposed = proposal();
  auto prepared = prepare(proposed);
  harness.executor.advance(7999ms);
  EXPECT_FALSE(prepared->done);
  EXPECT_TRUE(state().rewriteReceiptWaiter);
  harness.executor.advance(1ms);
  ASSERT_TRUE(prepared->done);
  EXPECT_EQ(prepared->failure<SummaryInputFailure>(), SummaryInputFailure(Failure::blocked));
}

// One transfer waits at a time: another is refused before anything is sent.
TEST_F(EditorHostRewriteTransfer, ASecondTransferWhileOneWaitsIsRefused) {
  const json proposed = proposal();
  auto first = prepare(proposed);
  const std::size_t sent = harness.sentFrames().size();
  state().rewritePreparedToken = kToken;
  auto history = startHandoffForTesting(
      harness, scope, host().publishRewriteHistory(proposed, json::object(), kApplyHash));
  EXPECT_EQ(history->failure<SummaryInputFailure>(), SummaryInputFailure(Failure::blocked));
  state().rewritePreparedToken.reset();
  // A second preparation finds the rewrite already held.
  auto second = prepare(proposed);
  EXPECT_EQ(second->failure<SummaryInputFailure>(), SummaryInputFailure(Failure::changed));
  EXPECT_EQ(harness.sentFrames().size(), sent);
  EXPECT_FALSE(first->done);
  answer(preparedReceipt(proposed));
  EXPECT_TRUE(first->value);
}

TEST_F(EditorHostRewriteTransfer, ARevocationEndsTheWaitWithoutAReceipt) {
  auto prepared = prepare(proposal());
  host().revoke(EditorRevokeReason::navigated);
  harness.executor.runUntilIdle();
  ASSERT_TRUE(prepared->done);
  EXPECT_EQ(prepared->failure<SummaryInputFailure>(), SummaryInputFailure(Failure::blocked));
  EXPECT_FALSE(state().rewriteReceiptWaiter);
  EXPECT_FALSE(state().rewriteIdentity);
}

// A waiting call cancelled with its task leaves no waiter behind to block
// the next transfer.
TEST_F(EditorHostRewriteTransfer, ACancelledWaitFreesTheWaiter) {
  auto prepared = prepare(proposal());
  ASSERT_TRUE(state().rewriteReceiptWaiter);
  prepared->handle.cancel();
  harness.executor.runUntilIdle();
  EXPECT_TRUE(prepared->done);
  EXPECT_FALSE(state().rewriteReceiptWaiter);
}

TEST_F(EditorHostRewriteTransfer, PreparationNeedsTheDocumentTheIdentityNames) {
  struct Case {
    const char* name;
    std::function<void(EditorHostRewriteTransfer&, json& identity, json& candidate)> spoil;
  };
  const std::vector<Case> cases = {
      {"another nonce", [](auto&, json& i, json&) { i["nonce"] = std::string(64, '0'); }},
      {"typed since", [](auto&, json& i, json&) { i["local_revision"] = 1; }},
      {"no proposed note", [](auto&, json&, json& c) { c.erase("proposed_note"); }},
      {"a proposal that is no object", [](auto&, json&, json& c) { c["proposed_note"] = "x"; }},
      {"composing", [](auto& t, json&,
                       json&) { t.state().composition = "0c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json id = identity();
    json proposal = candidate(EditorHostRewriteTransfer::proposal());
    c.spoil(*this, id, proposal);
    auto refused =
        startHandoffForTesting(harness, scope, host().prepareRewrite(id, proposal, target()));
    EXPECT_EQ(refused->failure<SummaryInputFailure>(), SummaryInputFailure(Failure::changed));
    EXPECT_FALSE(state().rewriteIdentity);
    EXPECT_TRUE(payloads("REWRITE_TRANSFER_BEGIN").empty());
    state().composition.reset();
  }
}

TEST_F(EditorHostRewriteTransfer, PublicationShowsTheSavedNoteOnceThePageAppliedIt) {
  holdPrepared();
  const json saved = EditorHostHarnessForTesting::note(4, 2);
  auto published = startHandoffForTesting(harness, scope, host().publishRewrite(saved, kApplyHash));
  const json begin = payloads("REWRITE_TRANSFER_BEGIN").back();
  EXPECT_EQ(begin["stage"], "COMMITTED");
  EXPECT_EQ(json::parse(carried(begin["transfer"])), (json{{"identity", identity()},
                                                           {"prepared_token", kToken},
                                                           {"apply_request_sha256", kApplyHash},
                                                           {"note", saved}}));
  EXPECT_EQ(state().rewriteExpectedNote, saved);
  // A receipt for another revision than the one sent is not this one's.
  answer(appliedReceipt(5, 2));
  EXPECT_FALSE(published->done);
  answer(appliedReceipt(4, 2));
  EXPECT_EQ(published->value, std::optional<bool>(true));
  EXPECT_EQ(state().note, saved);
}

TEST_F(EditorHostRewriteTransfer, PublicationAnswersFalseWhenThePageDidNotShowTheNote) {
  struct Case {
    const char* name;
    std::function<void(EditorHostRewriteTransfer&)> page;
  };
  const std::vector<Case> cases = {
      {"refused", [](auto& t) { t.answer(t.rejectedReceipt("COMMITTED")); }},
      {"silent for 8 seconds", [](auto& t) { t.harness.executor.advance(8s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    holdPrepared();
    const json before = *state().note;
    auto published = startHandoffForTesting(
        harness, scope, host().publishRewrite(EditorHostHarnessForTesting::note(4, 2), kApplyHash));
    c.page(*this);
    harness.executor.runUntilIdle();
    EXPECT_EQ(published->value, std::optional<bool>(false));
    EXPECT_EQ(state().note, before);
  }
}

// Nothing goes to the page without a prepared rewrite or with a digest
// that is not lower-case hex; the history's digest is the caller's.
TEST_F(EditorHostRewriteTransfer, PublicationChecksItsHoldAndDigestBeforeSending) {
  struct Case {
    const char* name;
    bool identity;
    bool token;
    std::string hash;
  };
  const std::vector<Case> cases = {
      {"upper-case digest", true, true, std::string(64, 'A')},
      {"63 digits", true, true, std::string(63, 'a')},
      {"no token", true, false, kApplyHash},
      {"no identity", false, false, kApplyHash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.identity) state().rewriteIdentity = identity();
    if (c.token) state().rewritePreparedToken = kToken;
    auto published = startHandoffForTesting(
        harness, scope, host().publishRewrite(EditorHostHarnessForTesting::note(4, 2), c.hash));
    EXPECT_EQ(published->value, std::optional<bool>(false));
    EXPECT_TRUE(payloads("REWRITE_TRANSFER_BEGIN").empty());
    state().rewriteIdentity.reset();
    state().rewritePreparedToken.reset();
  }

  holdPrepared();
  const json metadata = {{"direction", "UNDO"},
                         {"history_version", 2},
                         {"source_content_sha256", kApplyHash},
                         {"block_aliases", json::array()}};
  const std::string upper(64, 'A');
  auto history = startHandoffForTesting(
      harness, scope,
      host().publishRewriteHistory(EditorHostHarnessForTesting::note(5, 2), metadata, upper));
  const json begin = payloads("REWRITE_TRANSFER_BEGIN").back();
  EXPECT_EQ(json::parse(carried(begin["transfer"])),
            (json{{"type", "HISTORY"},
                  {"identity", identity()},
                  {"prepared_token", kToken},
                  {"apply_request_sha256", upper},
                  {"note", EditorHostHarnessForTesting::note(5, 2)},
                  {"history", metadata}}));
  answer(appliedReceipt(5, 2));
  EXPECT_EQ(history->value, std::optional<bool>(true));
}

}  // namespace
}  // namespace norvale
