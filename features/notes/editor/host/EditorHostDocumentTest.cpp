/*
 * Drives an editor host through a test harness and checks the frames it sends to the page, the
 * state it keeps between them and the status texts and save reports it gives out. The first
 * fixture writes an applied session straight into the host's state, so a test can start from a
 * chosen blocker or outstanding snapshot; the second binds notes, signals ready and acknowledges
 * snapshots the way a page does. In both, a snapshot leaves as a begin frame, chunks and an end
 * frame, then stays outstanding until it is accepted, refused by the page or retired. Server
 * copies that arrive meanwhile are held and offered by a later drain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/bridge/BridgeValues.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/FakeNoteEditorSaveHost.h"
#include "features/notes/editor/rules/ChunkTransfer.h"
#include "platform/web/WebViewConfiguration.h"

namespace norvale {
namespace {

// A save's reports as "edit/local revision/session", in order.
std::vector<std::string> described(const std::vector<FakeNoteEditorSaveHost::Report>& reports) {
  std::vector<std::string> lines;
  for (const auto& [edit, local, session] : reports)
    lines.push_back(edit + "/" + std::to_string(local) + "/" + session);
  return lines;
}

using json = nlohmann::json;

// The marker takes no part in deciding which document is newer, so two documents with equal
// revision and order can still be told apart, as the held-copy test does with "b" and "c".
json documentAt(std::int64_t revision, std::int64_t order, const std::string& marker = "") {
  return {{"kind", "RAW"},
          {"revision", revision},
          {"order_version", order},
          {"blocks", json::array()},
          {"marker", marker}};
}

// `base` with the members of `changes` set.
json with(json base, const json& changes) {
  // The base is taken by value, so a caller's payload stays intact and can be varied again.
  // Existing keys are overwritten and absent ones added; a test that needs a key gone has to call
  // erase.
  base.update(changes);
  return base;
}

// A document whose snapshot text ({"note": document}, canonical) is exactly
// `bytes` long.
json documentOfSnapshotSize(std::size_t bytes) {
  // Measures the envelope with an empty text, then pads. Each 'a' needs no escaping and adds
  // exactly one byte, so the total lands on the requested size. The size must not be below that of
  // the empty envelope, or the unsigned subtraction wraps; the smallest size used here is 300.
  json document = {{"revision", 1}, {"order_version", 1}, {"text", ""}};
  const std::size_t base = canonicalJSONData(json{{"note", document}}).size();
  document["text"] = std::string(bytes - base, 'a');
  return document;
}

// Fixture for tests that call the host's document methods directly. SetUp only makes a host;
// appliedSession or freshSession has to run before session() or a snapshot can be used.
class EditorHostDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override { h.make(); }

  // A session as the start-up leaves it once the page applied its first
  // document, set straight in the host's state.
  void appliedSession(const json& document = documentAt(3, 2), bool readOnly = false) {
    // The web view is made once per host and reused by later calls, so frames from before a second
    // call still show up in the harness. Tests that call this in a loop therefore compare against
    // counts taken just before the step under test.
    auto& s = h.state();
    if (!s.web) {
      WebViewConfiguration configuration;
      configuration.contentWorldName = EditorHost::kWorld;
      s.web = h.factory.makeWebView(std::move(configuration));
      s.webCreated = true;
    }
    // Every call puts a new binding in place, and with it a new session; the failed-delivery test
    // uses that to turn a frame already sent into one of a past session. The validator is built
    // from the binding, so it has to be renewed after it.
    s.binding.emplace();
    s.validator.reset();
    s.validator.emplace(*s.binding, h.executor.clock());
    s.note = document;
    s.readOnly = readOnly;
    // Only the members named here are set. An outstanding snapshot, a held copy or an observed
    // draft revision survives a second call, so a test that calls this twice clears them by hand
    // or uses freshSession.
    s.loaded = true;
    s.ready = true;
    s.applied = true;
    s.stopped = false;
    s.initializationStage = InitializationStage::applied;
    s.presentationRequestedVisible = true;
  }

  // The same on a new host.
  void freshSession(const json& document) {
    // The state belongs to the host, so a reference obtained from h.state() before this call must
    // not be used after it. The loops take theirs anew for every case.
    h.make();
    appliedSession(document);
  }

  // Needs a bound session: the binding is dereferenced unchecked and is empty after a revoke.
  std::string session() const { return h.host->binding()->sessionID(); }

  // The frames of one transfer, in the order sent.
  std::vector<json> transferFrames(const std::string& transfer) const {
    // Frames such as SAVE_RESULT or ERROR have no transfer id. The contains test has to come first
    // because operator[] on a const json object must not be used with an absent key.
    std::vector<json> frames;
    for (const json& frame : h.sentFrames()) {
      const json& payload = frame.at("payload");
      if (payload.contains("transfer_id") && payload["transfer_id"] == transfer)
        frames.push_back(frame);
    }
    return frames;
  }

  // The REMOTE snapshots sent so far.
  std::vector<json> remoteBegins() const {
    // Counts over the whole life of the view and not just the latest step, which is why callers
    // compare sizes before and after.
    std::vector<json> begins;
    for (const json& begin : h.sent("SNAPSHOT_BEGIN"))
      if (begin["payload"]["reason"] == "REMOTE") begins.push_back(begin);
    return begins;
  }

  // The acknowledgement a page would send for the snapshot now on its way. Call it only while one
  // is outstanding. A test that needs the payload after the host has let the snapshot go builds it
  // beforehand and keeps the copy.
  json appliedPayload() const {
    const auto& outstanding = *h.host->state().outstandingSnapshot;
    return {{"transfer_id", outstanding.id},
            {"revision", outstanding.revision},
            {"order_version", outstanding.order}};
  }

  EditorHostHarnessForTesting h;
};

// --- snapshot frames ---

TEST_F(EditorHostDocumentTest, SendsTheDocumentAsDigestedChunksOfAtMost64KiB) {
  appliedSession();
  // The sizes lie on both sides of the chunk limit: 65536 bytes fill one chunk, 65537 spill a
  // single byte into a second, and 33554432 is 512 times 65536, so the last chunk is full again.
  const struct {
    std::size_t bytes;
    std::size_t chunks;
    std::size_t lastChunkBytes;
  } cases[] = {
      {300, 1, 300},
      {65536, 1, 65536},
      {65537, 2, 1},
      {33554432, 512, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Nothing acknowledges the snapshot of the previous case, so it is cleared by hand to give
    // every size the same starting point.
    h.state().outstandingSnapshot.reset();
    const json document = documentOfSnapshotSize(c.bytes);
    const std::size_t callsBefore = h.view()->pendingPageCalls().size();
    h.host->snapshot(document, "INITIAL", std::nullopt, std::nullopt, std::nullopt);
    const std::string id = h.state().outstandingSnapshot->id;
    const std::vector<json> frames = transferFrames(id);
    // The begin and end frames add two to the number of chunks. The check is fatal because the
    // code below indexes the frames by chunk number.
    ASSERT_EQ(frames.size(), c.chunks + 2);
    // One page call per frame: no call carries more than one chunk.
    EXPECT_EQ(h.view()->pendingPageCalls().size() - callsBefore, c.chunks + 2);

    const json& begin = frames.front()["payload"];
    EXPECT_EQ(frames.front()["type"], "SNAPSHOT_BEGIN");
    EXPECT_EQ(begin["bytes"], c.bytes);
    EXPECT_EQ(begin["chunks"], c.chunks);
    EXPECT_EQ(begin["reason"], "INITIAL");
    // A first document answers no edit, so the two edit fields are present but null.
    EXPECT_TRUE(begin["edit_id"].is_null());
    EXPECT_TRUE(begin["submitted_local_revision"].is_null());
    EXPECT_EQ(frames.back()["type"], "SNAPSHOT_END");
    EXPECT_EQ(frames.back()["payload"], json({{"transfer_id", id}}));

    // The page's side: the chunks in order rebuild the digested text.
    ChunkTransfer transfer(begin);
    for (std::size_t index = 0; index < c.chunks; ++index) {
      const json& chunk = frames[index + 1];
      ASSERT_EQ(chunk["type"], "SNAPSHOT_CHUNK");
      ASSERT_EQ(chunk["payload"]["index"], index);
      transfer.append(chunk["payload"]);
    }
    // Frame 0 is the begin, so the last chunk sits at index c.chunks. Base64 writes four
    // characters for each three bytes or part of three, which the integer division rounds up: 1
    // byte gives (1 + 2) / 3 * 4 = 4 characters, 300 bytes give 400 and 65536 give 87384.
    const std::string& last = frames[c.chunks]["payload"]["base64"].get_ref<const std::string&>();
    EXPECT_EQ(last.size(), (c.lastChunkBytes + 2) / 3 * 4);
    EXPECT_EQ(transfer.finish(id), json({{"note", document}}));
  }
}

TEST_F(EditorHostDocumentTest, FramesAreNumberedInOrderUnderTheSessionsBinding) {
  appliedSession();
  h.host->snapshot(documentOfSnapshotSize(70000), "INITIAL", std::nullopt, std::nullopt,
                   std::nullopt);
  h.host->send("SAVE_RESULT", {{"edit_id", "e"}});
  const std::vector<json> frames = h.sentFrames();
  // 70000 bytes take two chunks, 65536 and 4464, so begin, two chunks, end and the save result
  // make five frames.
  ASSERT_EQ(frames.size(), 5u);
  std::vector<std::string> messageIDs;
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const json& frame = frames[index];
    EXPECT_TRUE(keys(frame, {"protocol_version", "session_id", "document_handle", "nonce", "seq",
                             "message_id", "direction", "type", "payload"}));
    // Sequence numbers start at 1 and run on across frame types: the save result gets 5, straight
    // after the four snapshot frames.
    EXPECT_EQ(frame["seq"], index + 1);
    EXPECT_EQ(frame["protocol_version"], 1);
    EXPECT_EQ(frame["direction"], "NATIVE_TO_EDITOR");
    EXPECT_EQ(frame["session_id"], session());
    EXPECT_EQ(frame["document_handle"], h.host->binding()->handle());
    EXPECT_EQ(frame["nonce"], h.host->binding()->nonce());
    EXPECT_TRUE(crypto::UUID::isCanonical(frame["message_id"].get<std::string>()));
    messageIDs.push_back(frame["message_id"]);
  }
  // std::unique only finds equal neighbours, so the identifiers are sorted first. An end iterator
  // as its result means that no identifier was used twice.
  std::sort(messageIDs.begin(), messageIDs.end());
  EXPECT_EQ(std::unique(messageIDs.begin(), messageIDs.end()), messageIDs.end());

  // Nothing leaves without a session.
  h.state().binding.reset();
  h.host->send("SAVE_RESULT", {{"edit_id", "e"}});
  EXPECT_EQ(h.sentFrames().size(), 5u);
}

TEST_F(EditorHostDocumentTest, ADocumentItCannotSendFailsTheProtocolAndKeepsTheOutstandingOne) {
  // One byte more than the largest size the chunk test sends. It is built once outside the table
  // because of its size, and the case's lambda captures it by reference.
  json tooLarge = documentOfSnapshotSize(33554433);
  // Apart from the oversized case, each change spoils one member of an otherwise sendable
  // document. 9007199254740992 is 2^53 itself, the first integer past the bound. The json object
  // stores the byte 0xff unchecked, so that text only fails when it is serialised.
  const struct {
    const char* name;
    std::function<void(json&)> change;
  } cases[] = {
      {"one byte over 32 MiB", [&](json& document) { document = tooLarge; }},
      {"revision as text", [](json& document) { document["revision"] = "3"; }},
      {"negative revision", [](json& document) { document["revision"] = -1; }},
      {"fractional revision", [](json& document) { document["revision"] = 1.5; }},
      {"revision above 2^53 - 1",
       [](json& document) { document["revision"] = 9007199254740992LL; }},
      {"no revision", [](json& document) { document.erase("revision"); }},
      {"order version as a boolean", [](json& document) { document["order_version"] = true; }},
      {"no order version", [](json& document) { document.erase("order_version"); }},
      {"text that is not UTF-8", [](json& document) { document["marker"] = "\xff"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.statuses.clear();
    // The previous case left the session stopped. This makes it usable again on the same host,
    // with the same view and its earlier frames.
    appliedSession();
    auto& s = h.state();
    // Sets up what the failure must leave alone and what it must clear: the snapshot already on
    // its way survives with its id, while the revision accepted into the history state is gone
    // afterwards.
    s.outstandingSnapshot = EditorHostState::OutstandingSnapshot{"kept", 3, 2, "COMMIT", "e", 4};
    s.historyState.accept(5, true, false, std::nullopt, 0);
    const std::size_t beginsBefore = h.sent("SNAPSHOT_BEGIN").size();
    const std::size_t errorsBefore = h.sent("ERROR").size();

    json document = documentAt(4, 2);
    c.change(document);
    h.host->snapshot(document, "REMOTE", std::nullopt, std::nullopt, std::nullopt);

    // The document is refused before the begin frame goes out, so the page is never left with a
    // transfer that has no end.
    EXPECT_EQ(h.sent("SNAPSHOT_BEGIN").size(), beginsBefore);
    ASSERT_EQ(h.sent("ERROR").size(), errorsBefore + 1);
    EXPECT_EQ(h.sent("ERROR").back()["payload"],
              json({{"code", "BAD_FRAME"}, {"reset_required", true}}));
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(h.statuses, std::vector<std::string>{"接続検証に失敗・原稿保持"});
    ASSERT_TRUE(s.outstandingSnapshot);
    EXPECT_EQ(s.outstandingSnapshot->id, "kept");
    EXPECT_FALSE(s.historyState.revision());
  }
}

TEST_F(EditorHostDocumentTest, ARemoteSnapshotRecordsWhatThePageShowedAndWhetherItWasSettled) {
  appliedSession(documentAt(3, 2));
  auto& s = h.state();
  // Revision 4 is newer than the shown 3 and nothing blocks, so the copy goes out at once. The
  // witness keeps what the page showed at that moment, revision 3 and order 2, while the
  // outstanding snapshot carries the offered revision 4.
  h.host->remote(documentAt(4, 2));
  ASSERT_TRUE(s.remoteAdmissionWitness);
  const auto& witness = *s.remoteAdmissionWitness;
  EXPECT_EQ(witness.session, session());
  EXPECT_EQ(witness.handle, h.host->binding()->handle());
  EXPECT_EQ(witness.nonce, h.host->binding()->nonce());
  EXPECT_EQ(witness.transfer, s.outstandingSnapshot->id);
  // No typed input was observed, so the local revision is 0 and the page counts as settled.
  EXPECT_EQ(witness.local, 0);
  EXPECT_EQ(witness.revision, 3);
  EXPECT_EQ(witness.order, 2);
  EXPECT_TRUE(witness.clean);
  EXPECT_EQ(s.outstandingSnapshot->reason, "REMOTE");
  EXPECT_EQ(s.outstandingSnapshot->revision, 4);
  EXPECT_EQ(*s.outstandingDocument, documentAt(4, 2));
  EXPECT_TRUE(h.statuses.empty());

  // Typed input the host has not seen saved: offered at once, but not clean.
  appliedSession(documentAt(3, 2));
  // The snapshot from the first half is still outstanding, since appliedSession does not touch it;
  // left in place it would make the next copy be held instead of offered.
  s.outstandingSnapshot.reset();
  // Local revision 6 is observed but never marked as saved. That is the difference between the
  // clean and the unclean witness, and it is also what brings up the status text.
  s.draftState.observe(6);
  h.host->remote(documentAt(5, 2));
  ASSERT_TRUE(s.remoteAdmissionWitness);
  EXPECT_EQ(s.remoteAdmissionWitness->local, 6);
  EXPECT_FALSE(s.remoteAdmissionWitness->clean);
  EXPECT_EQ(h.statuses, std::vector<std::string>{"他の変更があります・原稿保持"});
  EXPECT_EQ(remoteBegins().size(), 2u);

  // Any other snapshot clears the witness.
  s.outstandingSnapshot.reset();
  h.host->snapshot(documentAt(6, 2), "CONFLICT", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(s.remoteAdmissionWitness);
}

// --- server copies ---

TEST_F(EditorHostDocumentTest, AServerCopyIsOfferedHeldOrIgnored) {
  // Offered means that one more REMOTE begin frame goes out, held that the copy waits in
  // pendingRemote, and ignored that neither happens.
  enum Outcome { offered, held, ignored };
  using Setup = std::function<void(EditorHostState&)>;
  const Setup nothing = [](EditorHostState&) {};
  // The shown note is at revision 3, order 2 in every case. Revision decides first and order only
  // breaks a tie: (3, 3) is newer, (2, 9) older in spite of its greater order. From "page still
  // starting" on, the incoming copy is (4, 2), which would be offered in an idle session, so the
  // outcome comes from the state the setup puts in place.
  const struct {
    const char* name;
    json incoming;
    Setup setup;
    Outcome outcome;
  } cases[] = {
      {"newer revision", documentAt(4, 2), nothing, offered},
      {"same revision, blocks reordered", documentAt(3, 3), nothing, offered},
      {"same revision and order", documentAt(3, 2), nothing, ignored},
      {"same revision, older order", documentAt(3, 1), nothing, ignored},
      {"older revision", documentAt(2, 9), nothing, ignored},
      {"revision as text",
       [] {
         // Built by a lambda called on the spot so that the malformed document can stand in the
         // table. The text "4" is not read as the number 4, or the copy would count as newer and
         // be offered.
         json document = documentAt(4, 2);
         document["revision"] = "4";
         return document;
       }(),
       nothing, ignored},
      {"page still starting", documentAt(4, 2), [](EditorHostState& s) { s.applied = false; },
       held},
      {"stopped session", documentAt(4, 2), [](EditorHostState& s) { s.stopped = true; }, ignored},
      {"save in flight", documentAt(4, 2), [](EditorHostState& s) { s.saveBusy = true; }, held},
      {"composition open", documentAt(4, 2), [](EditorHostState& s) { s.composition = "c"; }, held},
      {"snapshot outstanding", documentAt(4, 2),
       [](EditorHostState& s) {
         s.outstandingSnapshot = EditorHostState::OutstandingSnapshot{"t", 3, 2, "COMMIT", "e", 1};
       },
       held},
      {"chat undo pending", documentAt(4, 2), [](EditorHostState& s) { s.pendingChatUndo = "op"; },
       held},
      {"rewrite in progress", documentAt(4, 2),
       [](EditorHostState& s) { s.rewriteIdentity = json::object(); }, held},
      {"summary being written", documentAt(4, 2),
       [](EditorHostState& s) { s.summary.operation = "op"; }, held},
      {"recovery pending", documentAt(4, 2), [](EditorHostState& s) { s.recoveryPending = true; },
       held},
      {"recovery hold", documentAt(4, 2),
       [](EditorHostState& s) { s.recoveryHold = NoteEditorHost::RecoveryHold{}; }, held},
      {"input release running", documentAt(4, 2),
       [](EditorHostState& s) { s.releaseRecoveryCommit = EditorRecoveryCommit{}; }, held},
      {"history comparison", documentAt(4, 2),
       [](EditorHostState& s) { s.historyComparisonProof = NoteHistoryComparisonProof{}; }, held},
      {"terminal remote failure", documentAt(4, 2),
       [](EditorHostState& s) {
         s.remoteFailureTerminal = EditorHostState::RemoteFailureTerminal{};
       },
       held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for every case keeps one blocker from leaking into the next and hiding its
    // effect.
    freshSession(documentAt(3, 2));
    auto& s = h.state();
    c.setup(s);
    const std::size_t before = remoteBegins().size();
    h.host->remote(c.incoming);
    EXPECT_EQ(remoteBegins().size(), before + (c.outcome == offered ? 1 : 0));
    if (c.outcome == held) {
      ASSERT_TRUE(s.pendingRemote);
      EXPECT_EQ(*s.pendingRemote, c.incoming);
    } else {
      // An offered copy must not be held as well, or the next drain would consider it a second
      // time.
      EXPECT_FALSE(s.pendingRemote);
    }
  }
}

TEST_F(EditorHostDocumentTest, OnlyTheNewestHeldCopyIsKept) {
  appliedSession(documentAt(3, 2));
  auto& s = h.state();
  // The save in flight blocks offering for the whole test, so every copy goes through the
  // comparison with the one already held.
  s.saveBusy = true;
  // The steps run in sequence on one host, each against what the previous one left behind. The
  // last one wins with order 0 because revision 6 beats 5 before the order is looked at.
  const struct {
    json incoming;
    const char* kept;
  } steps[] = {
      {documentAt(5, 1, "a"), "a"},
      {documentAt(5, 2, "b"), "b"},  // same revision, greater order: replaces
      {documentAt(5, 2, "c"), "b"},  // equal: the held one stays
      {documentAt(4, 9, "d"), "b"},  // older revision
      {documentAt(6, 0, "e"), "e"},
  };
  for (const auto& step : steps) {
    h.host->remote(step.incoming);
    ASSERT_TRUE(s.pendingRemote);
    EXPECT_EQ((*s.pendingRemote)["marker"], step.kept);
  }
  // Revision 9 would beat the held 6, but without an order version the document cannot be ranked
  // and the held copy stays. bufferRemote is called directly so that its own check is tested, and
  // not one made earlier by remote.
  json withoutOrder = documentAt(9, 1, "f");
  withoutOrder.erase("order_version");
  h.host->bufferRemote(withoutOrder);
  EXPECT_EQ((*s.pendingRemote)["marker"], "e");
}

TEST_F(EditorHostDocumentTest, DrainingOffersAHeldComparisonFirstAndAHeldCopyOnlyIfStillNewer) {
  appliedSession(documentAt(3, 2));
  auto& s = h.state();

  // Blockers keep everything held.
  s.pendingRemote = documentAt(5, 2);
  // A half-received chunk transfer is enough to block the drain. The begin payload only has to be
  // well formed; no chunk is appended and the digest is never compared.
  s.transfer.emplace(
      json{{"transfer_id", "t"}, {"bytes", 1}, {"sha256", std::string(64, 'a')}, {"chunks", 1}},
      h.executor.clock());
  h.host->drainRemote();
  EXPECT_TRUE(h.sent("SNAPSHOT_BEGIN").empty());
  s.transfer.reset();

  // A comparison document goes first, even while a save is in flight.
  s.saveBusy = true;
  // The comparison leaves as a CONFLICT snapshot, and one drain sends no more than that: the
  // server copy remains held although both were waiting.
  s.pendingComparison = documentAt(4, 2);
  h.host->drainRemote();
  ASSERT_EQ(h.sent("SNAPSHOT_BEGIN").size(), 1u);
  EXPECT_EQ(h.sent("SNAPSHOT_BEGIN")[0]["payload"]["reason"], "CONFLICT");
  EXPECT_FALSE(s.pendingComparison);
  EXPECT_TRUE(s.pendingRemote);
  s.outstandingSnapshot.reset();

  // The held copy waits for the save.
  h.host->drainRemote();
  EXPECT_EQ(h.sent("SNAPSHOT_BEGIN").size(), 1u);
  // With the comparison gone and the save over, nothing blocks any longer, and revision 5 is still
  // newer than the shown 3, so this drain sends the held copy.
  s.saveBusy = false;
  h.host->drainRemote();
  EXPECT_EQ(remoteBegins().size(), 1u);
  EXPECT_FALSE(s.pendingRemote);
  s.outstandingSnapshot.reset();

  // A held copy the shown note has caught up with is dropped.
  s.note = documentAt(7, 2);
  // (6, 5) loses to (7, 2) on the revision, whatever its order. Sending it would offer the page an
  // older note, and keeping it would leave a copy that can no longer be used.
  s.pendingRemote = documentAt(6, 5);
  h.host->drainRemote();
  EXPECT_EQ(remoteBegins().size(), 1u);
  EXPECT_FALSE(s.pendingRemote);
}

TEST_F(EditorHostDocumentTest, ARetiredRemoteCopyIsHeldAgainAndOfferedByTheNextDrain) {
  appliedSession(documentAt(3, 2));
  auto& s = h.state();
  h.host->remote(documentAt(4, 2, "server"));
  // Copied now because retiring empties the outstanding snapshot.
  const std::string first = s.outstandingSnapshot->id;

  // With both arguments false no terminal failure is recorded, unlike the (true, true) call in the
  // next test. The copy's identity moves to retiredRemote, where a late acknowledgement can still
  // be recognised, and its document goes back to pendingRemote for the next drain.
  h.host->retireOutstandingRemote(false, false);
  EXPECT_FALSE(s.outstandingSnapshot);
  EXPECT_FALSE(s.outstandingDocument);
  EXPECT_FALSE(s.remoteAdmissionWitness);
  EXPECT_FALSE(s.remoteFailureTerminal);
  ASSERT_TRUE(s.retiredRemote);
  EXPECT_EQ(s.retiredRemote->id, first);
  EXPECT_EQ(s.retiredRemote->revision, 4);
  EXPECT_EQ(*s.retiredRemoteDocument, documentAt(4, 2, "server"));
  EXPECT_EQ(*s.pendingRemote, documentAt(4, 2, "server"));

  h.host->drainRemote();
  ASSERT_EQ(remoteBegins().size(), 2u);
  // The same document travels under a new transfer id, so a late answer to the first transfer
  // cannot be taken for an answer to the second.
  EXPECT_NE(remoteBegins()[1]["payload"]["transfer_id"], first);

  // Only a REMOTE snapshot is retired.
  s.outstandingSnapshot->reason = "COMMIT";
  // The second copy is still outstanding and only its reason was changed, so the reason alone
  // decides that nothing is retired and no failure recorded, even with the first argument true.
  h.host->retireOutstandingRemote(true, false);
  EXPECT_TRUE(s.outstandingSnapshot);
  EXPECT_FALSE(s.remoteFailureTerminal);
}

TEST_F(EditorHostDocumentTest, ATerminalRemoteFailureStopsSnapshotsCommitsAndAcknowledgements) {
  appliedSession(documentAt(3, 2));
  auto& s = h.state();
  h.host->remote(documentAt(4, 2));
  // A copy and not a reference, because the test puts this snapshot back after the host has
  // dropped it.
  const auto outstanding = *s.outstandingSnapshot;
  // Stands for a deadline that is running when the failure comes. It must be cancelled together
  // with the snapshot, so the executor is left with no pending timer.
  s.timeout.start(h.executor, ClockKind::uptime, std::chrono::seconds(10), [] {});

  h.host->retireOutstandingRemote(true, true);
  ASSERT_TRUE(s.remoteFailureTerminal);
  const auto& terminal = *s.remoteFailureTerminal;
  EXPECT_EQ(terminal.session, session());
  EXPECT_EQ(terminal.handle, h.host->binding()->handle());
  EXPECT_EQ(terminal.nonce, h.host->binding()->nonce());
  EXPECT_EQ(terminal.id, outstanding.id);
  // The failure names the copy that was on its way, revision 4 and order 2, and not the shown note
  // at revision 3.
  EXPECT_EQ(terminal.revision, 4);
  EXPECT_EQ(terminal.order, 2);
  EXPECT_TRUE(terminal.nativeProtocolFailure);
  EXPECT_FALSE(s.timeout.isRunning());
  EXPECT_EQ(h.executor.pendingTimerCount(), 0u);

  // A snapshot, a saved edit and a drain would each have something to send in a plain applied
  // session. With the terminal failure set, the frame count must not move for any of the three.
  const std::size_t frames = h.sentFrames().size();
  h.host->snapshot(documentAt(5, 2), "CONFLICT", std::nullopt, std::nullopt, std::nullopt);
  h.host->committed(documentAt(5, 2), "e", 1, session());
  h.host->drainRemote();
  EXPECT_EQ(h.sentFrames().size(), frames);
  // Put back by hand so that the payload matches an outstanding snapshot in every field. The
  // refusal then comes from the terminal failure and not from the lack of a snapshot.
  s.outstandingSnapshot = outstanding;
  EXPECT_FALSE(h.host->acceptSnapshotApplied(appliedPayload()));
  EXPECT_TRUE(s.outstandingSnapshot);
}

// --- acknowledgements ---

TEST_F(EditorHostDocumentTest, AnAcknowledgementThatMatchesNothingOutstandingIsRefused) {
  appliedSession(documentAt(3, 2));
  auto& s = h.state();
  // The numbers are those of the shown note, yet they are refused, because no snapshot is waiting
  // for an answer.
  EXPECT_FALSE(h.host->acceptSnapshotApplied(
      {{"transfer_id", "none"}, {"revision", 3}, {"order_version", 2}}));

  h.host->snapshot(documentAt(4, 2), "COMMIT", "e", 5, std::nullopt);
  // The one payload that would be accepted. Each case below changes a single field of it, so a
  // refusal can be put down to that field. Types count as well: the text "4" does not match
  // revision 4.
  const json good = appliedPayload();
  const struct {
    const char* name;
    json payload;
  } cases[] = {
      {"other transfer", with(good, {{"transfer_id", "other"}})},
      {"other revision", with(good, {{"revision", 5}})},
      {"other order", with(good, {{"order_version", 3}})},
      {"revision as text", with(good, {{"revision", "4"}})},
      {"transfer id as a number", with(good, {{"transfer_id", 7}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(h.host->acceptSnapshotApplied(c.payload));
    // A refused acknowledgement must leave the snapshot waiting, or the right one could no longer
    // be matched when it arrives.
    EXPECT_TRUE(s.outstandingSnapshot);
  }

  // A comparison document is presented, never applied.
  s.outstandingSnapshot.reset();
  h.host->snapshot(documentAt(4, 2), "CONFLICT", std::nullopt, std::nullopt, std::nullopt);
  // This payload matches the outstanding snapshot exactly; its CONFLICT reason is the only thing
  // that makes it unacceptable.
  EXPECT_FALSE(h.host->acceptSnapshotApplied(appliedPayload()));
  EXPECT_TRUE(s.outstandingSnapshot);
}

TEST_F(EditorHostDocumentTest, ARemoteCopyThePageCouldNotMergeEndsEditingForTheSession) {
  appliedSession(documentAt(3, 2));
  auto& s = h.state();
  h.host->remote(documentAt(4, 2));
  // Taken while the copy is outstanding and reused after the host has given it up, to show that
  // the same rejection is not accepted twice.
  json rejection = appliedPayload();
  rejection["code"] = "NOTE_REMOTE_RECONCILIATION_FAILED";

  // Exact keys only, and only for the copy on its way.
  EXPECT_FALSE(h.host->acceptSnapshotRejection(with(rejection, {{"edit_id", "e"}})));
  EXPECT_FALSE(h.host->acceptSnapshotRejection(with(rejection, {{"transfer_id", "other"}})));
  EXPECT_TRUE(s.outstandingSnapshot);
  EXPECT_TRUE(h.statuses.empty());

  // Accepting the rejection retires the copy: its document returns to pendingRemote, and the
  // terminal failure is recorded with nativeProtocolFailure false, since it was the page that
  // could not go on. From here the failure holds back further offers, as the table of server
  // copies shows.
  EXPECT_TRUE(h.host->acceptSnapshotRejection(rejection));
  ASSERT_TRUE(s.remoteFailureTerminal);
  EXPECT_FALSE(s.remoteFailureTerminal->nativeProtocolFailure);
  EXPECT_FALSE(s.outstandingSnapshot);
  EXPECT_EQ(*s.pendingRemote, documentAt(4, 2));
  ASSERT_EQ(h.statuses.size(), 1u);
  // Only the confirmation code is looked for, so the wording around it may change without breaking
  // this test.
  EXPECT_NE(h.statuses[0].find("（確認コード: NOTE_REMOTE_RECONCILIATION_FAILED）"),
            std::string::npos);
  // A second one is dropped.
  EXPECT_FALSE(h.host->acceptSnapshotRejection(rejection));
  EXPECT_EQ(h.statuses.size(), 1u);
}

// --- the save round trip ---

TEST_F(EditorHostDocumentTest, ASavedEditGoesBackAsItsResultAndACommitSnapshot) {
  appliedSession(documentAt(3, 2));
  auto& s = h.state();
  h.host->committed(documentAt(4, 3), "edit-1", 7, session());
  // Delivery to the page is part of the save: the host stays busy until the page has applied or
  // refused the COMMIT snapshot, and server copies wait for as long.
  EXPECT_TRUE(s.saveBusy);
  const std::vector<json> frames = h.sentFrames();
  // One result, one begin, at least one chunk and one end. The result has to come first, and the
  // snapshot that follows names the same edit.
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0]["type"], "SAVE_RESULT");
  EXPECT_EQ(frames[0]["payload"], json({{"edit_id", "edit-1"},
                                        {"status", "SAVED"},
                                        {"revision", 4},
                                        {"order_version", 3},
                                        {"error_code", nullptr}}));
  EXPECT_EQ(frames[1]["type"], "SNAPSHOT_BEGIN");
  EXPECT_EQ(frames[1]["payload"]["reason"], "COMMIT");
  EXPECT_EQ(frames[1]["payload"]["edit_id"], "edit-1");
  // 7 is the page's local revision that was submitted, handed back unchanged. It is counted
  // separately from the server's revision 4.
  EXPECT_EQ(frames[1]["payload"]["submitted_local_revision"], 7);
  ASSERT_TRUE(s.outstandingSnapshot);
  EXPECT_EQ(s.outstandingSnapshot->editID, "edit-1");
  EXPECT_EQ(s.outstandingSnapshot->localRevision, 7);
}

TEST_F(EditorHostDocumentTest, ASavedEditIsNotDeliveredWhereItCannotBe) {
  json withoutOrder = documentAt(4, 3);
  withoutOrder.erase("order_version");
  const struct {
    const char* name;
    std::function<void(EditorHostState&)> setup;
    json document;
    bool otherSession;
  } cases[] = {
      {"another session", [](EditorHostState&) {}, documentAt(4, 3), true},
      {"stopped", [](EditorHostState& s) { s.stopped = true; }, documentAt(4, 3), false},
      {"snapshot outstanding",
       [](EditorHostState& s) {
         // A server copy is on its way here, so it has no edit id and no local revision.
         s.outstandingSnapshot = EditorHostState::OutstandingSnapshot{"t", 3, 2, "REMOTE", {}, {}};
       },
       documentAt(4, 3), false},
      {"no order version", [](EditorHostState&) {}, withoutOrder, false},
      {"a recovery prepared for another edit",
       [](EditorHostState& s) {
         // Agrees with the saved edit in session, local revision 7, revision 4 and order 3. Only
         // the edit id differs, and that is enough to stop the delivery.
         s.preparedRecoveryCommit =
             EditorRecoveryCommit{"t", "edit-2", s.binding->sessionID(), 7, 4, 3, 7};
       },
       documentAt(4, 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshSession(documentAt(3, 2));
    auto& s = h.state();
    c.setup(s);
    const std::size_t frames = h.sentFrames().size();
    h.host->committed(c.document, "edit-1", 7, c.otherSession ? "other" : session());
    EXPECT_EQ(h.sentFrames().size(), frames);
    // A delivery that did not start must not mark the host busy, because no answer from the page
    // would ever end that state.
    EXPECT_FALSE(s.saveBusy);
  }
}

TEST_F(EditorHostDocumentTest, ASavedEditThePageRefusedIsReportedOnce) {
  appliedSession(documentAt(3, 2));
  auto& s = h.state();
  // Shared between the host's callbacks and this test, which reads the reports afterwards. The
  // reference below stays valid because this pointer lives to the end of the test.
  auto reports = std::make_shared<FakeNoteEditorSaveHost>();
  h.host->callbacks().save = reports;
  const std::vector<FakeNoteEditorSaveHost::Report>& rejected = reports->rejected;
  h.host->committed(documentAt(4, 3), "edit-1", 7, session());
  json rejection = appliedPayload();
  // Rejecting a saved edit takes the acknowledgement's three fields plus the edit id, the
  // submitted local revision and a code. A rejected server copy has only the code on top.
  rejection.update({{"edit_id", "edit-1"},
                    {"submitted_local_revision", 7},
                    {"code", "NOTE_SAVE_RECONCILIATION_FAILED"}});

  // Each payload is wrong in one field: edit, local revision, code or transfer. None of them may
  // end the delivery, so the host is still busy after the loop.
  for (const json& wrong :
       {with(rejection, {{"edit_id", "edit-2"}}),
        with(rejection, {{"submitted_local_revision", 6}}), with(rejection, {{"code", "OTHER"}}),
        with(rejection, {{"transfer_id", "other"}})}) {
    EXPECT_FALSE(h.host->acceptSnapshotRejection(wrong));
  }
  EXPECT_TRUE(s.saveBusy);
  EXPECT_TRUE(rejected.empty());

  // The right rejection ends the delivery completely: the save host hears of it once, the busy
  // state is lifted and the snapshot is dropped, which leaves nothing for a repeated rejection to
  // match.
  EXPECT_TRUE(h.host->acceptSnapshotRejection(rejection));
  EXPECT_EQ(described(rejected), std::vector<std::string>{"edit-1/7/" + session()});
  EXPECT_FALSE(s.saveBusy);
  EXPECT_FALSE(s.outstandingSnapshot);
  EXPECT_EQ(h.statuses,
            std::vector<std::string>{"保存内容を原稿に反映できませんでした。原稿を保持"
                                     "しています。（NOTE_SAVE_RECONCILIATION_FAILED）"});
  EXPECT_FALSE(h.host->acceptSnapshotRejection(rejection));
  EXPECT_EQ(rejected.size(), 1u);
}

// --- failed deliveries ---

TEST_F(EditorHostDocumentTest, AFrameThePageDidNotTakeIsReportedWithoutEndingTheSession) {
  appliedSession();
  h.host->send("SAVE_RESULT", {{"edit_id", "e"}, {"status", "OFFLINE"}});
  // The page has already applied its first document, so a lost frame only leads to a status text.
  // The same failure before the first document ends the start-up, as a session test further down
  // checks.
  h.view()->failPageCallForTesting(0, "page gone");
  EXPECT_EQ(h.statuses, std::vector<std::string>{"エディター通信を確認できません"});
  EXPECT_FALSE(h.state().stopped);

  // A failure reported for an earlier session is nobody's business now.
  h.host->send("SAVE_RESULT", {{"edit_id", "e"}, {"status", "OFFLINE"}});
  // The frame just sent belongs to the session this call replaces, so its failure must not add a
  // status to the new one.
  appliedSession();
  h.view()->failPageCallForTesting(0, "page gone");
  EXPECT_EQ(h.statuses.size(), 1u);
}

// --- whole sessions, through the page's frames ---

class EditorHostSessionTest : public ::testing::Test {
 public:
  // The callbacks are set once on the host made here, and the tests bind several sessions on it.
  // The counters therefore add up across sessions unless a test sets them back.
  void SetUp() override {
    h.make();
    h.host->callbacks().onRevoked = [this] { ++revoked; };
    h.host->callbacks().onRewriteBindingAccepted = [this] { ++bindingsAccepted; };
    h.host->callbacks().save = saves;
  }

  std::string session() const { return h.host->binding()->sessionID(); }

  // Waits for the session's first document in a task of its own.
  void wait(
      std::optional<bool>& result, std::string session,
      std::function<bool()> current = [] { return true; }) {
    // The lambda captures nothing and passes everything as a parameter, because a coroutine keeps
    // its parameters but not the closure, which is gone once wait returns. The result is a
    // reference and must outlive the task.
    auto waiting = [](EditorHost& host, std::string session, std::function<bool()> current,
                      std::optional<bool>& result) -> Task<void> {
      result = co_await host.waitForInitialAdmission(std::move(session), std::move(current));
    };
    scope.spawn(waiting(*h.host, std::move(session), std::move(current), result));
    // Runs the task up to its answer or to the point where it parks. An empty result after wait
    // therefore means that the caller is still waiting, while false is a real answer.
    h.executor.runUntilIdle();
  }

  // These members are public because the lambdas in the case tables reach them through an
  // EditorHostSessionTest reference, which the derived test classes could not do with protected
  // ones.
  EditorHostHarnessForTesting h;
  // Declared after the harness so that it is destroyed before it, while the executor its tasks run
  // on still exists.
  TaskScope scope{h.executor};
  int revoked = 0;
  int bindingsAccepted = 0;
  std::shared_ptr<FakeNoteEditorSaveHost> saves = std::make_shared<FakeNoteEditorSaveHost>();
  // Read through the predicate given to wait, so a test can turn a parked caller stale by changing
  // it.
  bool callerCurrent = true;
};

TEST_F(EditorHostSessionTest, ASessionsFramesRunFromOneToItsRevoke) {
  const json note = EditorHostHarnessForTesting::note(3, 2, "ENHANCED");
  h.host->bind(note, true, true);
  auto& s = h.state();
  EXPECT_TRUE(s.readOnly);
  EXPECT_TRUE(s.summaryReveal);
  EXPECT_EQ(*s.note, note);
  EXPECT_TRUE(s.presentationRequestedVisible);
  EXPECT_EQ(h.view()->loadedURLs(), std::vector<std::string>{EditorHost::kPageURL});
  EXPECT_EQ(revoked, 1);  // the bind ended the (empty) session before it

  h.open(note, true);
  const std::string first = session();
  std::vector<json> frames = h.sentFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front()["seq"], 1);
  EXPECT_EQ(frames.front()["type"], "ACK");

  // The old view is kept alive to read its frames after the next bind.
  const std::shared_ptr<WebView> old = s.web;
  // Binding another note ends the session before it with a NAVIGATED revoke and replaces the web
  // view. The third argument is true as in the first bind, but with this RAW note summaryReveal
  // ends up false.
  h.host->bind(EditorHostHarnessForTesting::note(3, 2, "RAW"), false, true);
  EXPECT_FALSE(s.summaryReveal);
  EXPECT_NE(session(), first);
  EXPECT_NE(s.web, old);
  frames = h.sentFrames();
  std::vector<json> ofFirst;
  for (const json& frame : frames)
    if (frame["session_id"] == first) ofFirst.push_back(frame);
  ASSERT_FALSE(ofFirst.empty());
  EXPECT_EQ(ofFirst.back()["type"], "REVOKE");
  EXPECT_EQ(ofFirst.back()["payload"], json({{"reason", "NAVIGATED"}}));
  // The number of the last frame equals the count of frames, so the session ran from 1 without a
  // gap and its REVOKE is the final one.
  EXPECT_EQ(ofFirst.back()["seq"], ofFirst.size());

  // The new session numbers from 1 again and ends with its own reason.
  h.pageSeq = 0;
  // The page counter was set back just before, as the page of a new session starts its own
  // numbering again. Ready then makes the host send the first frames of this session.
  h.postReady();
  std::vector<json> ofSecond;
  for (const json& frame : h.sentFrames())
    if (frame["session_id"] == session()) ofSecond.push_back(frame);
  ASSERT_FALSE(ofSecond.empty());
  EXPECT_EQ(ofSecond.front()["seq"], 1);
  // Kept because the revoke clears the binding, after which session() can no longer be called.
  const std::string second = session();
  // The count of revokes adds up like this: the first bind, the one made by open and the RAW bind
  // give three, this call is the fourth, and the signedOut call without a session is the fifth.
  h.host->revoke(EditorRevokeReason::accessRevoked);
  EXPECT_FALSE(h.host->binding());
  EXPECT_TRUE(s.stopped);
  EXPECT_FALSE(s.presentationRequestedVisible);
  EXPECT_FALSE(s.outstandingSnapshot);
  EXPECT_FALSE(h.view()->visible());
  const json last = h.sentFrames().back();
  EXPECT_EQ(last["session_id"], second);
  EXPECT_EQ(last["payload"], json({{"reason", "ACCESS_REVOKED"}}));
  // Nothing leaves after it.
  const std::size_t count = h.sentFrames().size();
  h.host->send("SAVE_RESULT", {{"edit_id", "e"}});
  h.host->revoke(EditorRevokeReason::signedOut);
  EXPECT_EQ(h.sentFrames().size(), count);
  // Every revoke tells the application, also one with no session left.
  EXPECT_EQ(revoked, 5);
}

TEST_F(EditorHostSessionTest, TheFirstDocumentAppliedShowsTheNoteAndItsState) {
  const struct {
    const char* name;
    bool readOnly;
    bool chatUndo;
    const char* status;
  } cases[] = {
      {"writable", false, false, "保存済み"},
      {"read-only", true, false, "閲覧専用"},
      {"a chat undo pending", false, true, "未保存"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.statuses.clear();
    // All cases share one host, so the counter is set back before each to see exactly one
    // acceptance per session.
    bindingsAccepted = 0;
    h.bindAndLoad(EditorHostHarnessForTesting::note(3, 2), c.readOnly);
    auto& s = h.state();
    h.postReady();
    EXPECT_EQ(s.initializationStage, InitializationStage::ready);
    // Set between ready and the acknowledgement, because the status is chosen when the first
    // document is applied. The pending undo then takes the place of the saved status a writable
    // note would show.
    if (c.chatUndo) s.pendingChatUndo = "op";
    ASSERT_TRUE(h.applyLastSnapshot(3, 2));
    EXPECT_TRUE(s.applied);
    EXPECT_FALSE(s.stopped);
    EXPECT_EQ(s.initializationStage, InitializationStage::applied);
    EXPECT_FALSE(s.initializationTask.isRunning());
    EXPECT_FALSE(s.outstandingSnapshot);
    // Nothing was typed before the first document, so the admission is recorded at local revision
    // 0. A caller that asks later is told whether the note has moved since.
    EXPECT_EQ(s.initialAdmissionRevision, 0);
    ASSERT_FALSE(h.statuses.empty());
    EXPECT_EQ(h.statuses.back(), c.status);
    EXPECT_EQ(bindingsAccepted, 1);
  }
}

TEST_F(EditorHostSessionTest, ASavedEditAppliedIsCleanAndAHeldCopyFollowsOnlyIfNewer) {
  // Both held copies are newer than the opened note (3, 2). Once the saved edit (4, 3) is applied,
  // the first is merely equal and is dropped, while (5, 3) is still newer and is offered.
  const struct {
    const char* name;
    json held;
    bool offered;
  } cases[] = {
      {"the saved edit already holds it", EditorHostHarnessForTesting::note(4, 3), false},
      {"newer than the saved edit", EditorHostHarnessForTesting::note(5, 3), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    saves->applied.clear();
    h.open(EditorHostHarnessForTesting::note(3, 2));
    auto& s = h.state();
    // The same local revision the save submits. Nothing was typed after it, so applying the saved
    // edit makes revision 7 the clean one.
    s.draftState.observe(7);
    h.host->committed(EditorHostHarnessForTesting::note(4, 3), "edit-1", 7, session());
    // The COMMIT snapshot is still on its way, so the copy is held here and not offered.
    h.host->remote(c.held);
    EXPECT_TRUE(s.pendingRemote);
    const std::size_t remotesBefore = h.sent("SNAPSHOT_BEGIN").size();

    // This acknowledgement drives the rest: it reports the edit as applied, installs revision 4 as
    // the shown note, ends the busy state and then drains the held copy against the new note.
    ASSERT_TRUE(h.applyLastSnapshot(4, 3));
    EXPECT_EQ(described(saves->applied), std::vector<std::string>{"edit-1/7/" + session()});
    EXPECT_EQ(s.draftState.cleanRevision(), 7);
    EXPECT_FALSE(s.saveBusy);
    EXPECT_EQ((*s.note)["revision"], 4);
    EXPECT_FALSE(s.pendingRemote);
    EXPECT_EQ(h.sent("SNAPSHOT_BEGIN").size(), remotesBefore + (c.offered ? 1 : 0));
    if (!c.offered) {
      EXPECT_EQ(h.statuses.back(), "保存済み");
    }
  }
}

TEST_F(EditorHostSessionTest, OneCallerAtATimeWaitsForTheFirstDocument) {
  h.bindAndLoad();
  std::optional<bool> first;
  std::optional<bool> second;
  wait(first, session());
  // The place is taken by the first caller, so this one gets false at once and the first goes on
  // waiting.
  wait(second, session());
  EXPECT_FALSE(first);
  EXPECT_EQ(second, false);

  h.postReady();
  h.applyLastSnapshot();
  h.executor.runUntilIdle();
  EXPECT_EQ(first, true);

  // Once applied the answer comes at once, and tells whether the note moved.
  std::optional<bool> now;
  wait(now, session());
  EXPECT_EQ(now, true);
  // Typing moves the local revision from 0 to 1, away from the one recorded at admission, so the
  // answer turns to false although the document is still applied.
  h.state().draftState.observe(1);
  wait(now, session());
  EXPECT_EQ(now, false);
  wait(now, "other");
  EXPECT_EQ(now, false);
  wait(now, session(), [] { return false; });
  EXPECT_EQ(now, false);
}

TEST_F(EditorHostSessionTest, AParkedWaiterIsAnsweredNoWhenTheWaitEnds) {
  const struct {
    // Each way of ending runs against a caller that is already parked. Advancing by 16 seconds
    // without a ready message takes the start-up past its time limit.
    const char* name;
    std::function<void(EditorHostSessionTest&)> end;
  } cases[] = {
      {"revoked",
       [](EditorHostSessionTest& t) { t.h.host->revoke(EditorRevokeReason::signedOut); }},
      {"cancelled", [](EditorHostSessionTest& t) { t.h.host->cancelInitialAdmissionWait(); }},
      {"start-up failed",
       [](EditorHostSessionTest& t) { t.h.executor.advance(std::chrono::seconds(16)); }},
      {"the caller moved on before the document",
       [](EditorHostSessionTest& t) {
         // The document does arrive here, but the predicate is asked again at that moment, so a
         // caller that was current when it began to wait still gets false.
         t.callerCurrent = false;
         t.h.postReady();
         t.h.applyLastSnapshot();
       }},
      // Last: the host is gone for good.
      {"the host went away", [](EditorHostSessionTest& t) { t.h.host.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    callerCurrent = true;
    h.bindAndLoad();
    std::optional<bool> result;
    wait(result, session(), [this] { return callerCurrent; });
    EXPECT_FALSE(result);
    c.end(*this);
    // The parked task resumes on the executor, so its answer is only there after another run.
    h.executor.runUntilIdle();
    EXPECT_EQ(result, false);
  }
}

TEST_F(EditorHostSessionTest, ACallerThatStopsWaitingGivesItsPlaceUp) {
  h.bindAndLoad();
  std::optional<bool> abandoned;
  {
    // Leaving this block destroys the scope and with it the parked task. The task must clear the
    // host's waiter on its way out, or the next caller would be turned away as a second one.
    TaskScope shortLived(h.executor);
    auto waiting = [](EditorHost& host, std::string session,
                      std::optional<bool>& result) -> Task<void> {
      result = co_await host.waitForInitialAdmission(std::move(session), [] { return true; });
    };
    shortLived.spawn(waiting(*h.host, session(), abandoned));
    h.executor.runUntilIdle();
    EXPECT_TRUE(h.state().initialAdmissionWaiter);
  }
  EXPECT_FALSE(h.state().initialAdmissionWaiter);
  std::optional<bool> next;
  wait(next, session());
  h.postReady();
  h.applyLastSnapshot();
  h.executor.runUntilIdle();
  EXPECT_EQ(next, true);
  // The abandoned task never got past its co_await, so it wrote no answer. The variable stands
  // outside the block because the task holds a reference to it.
  EXPECT_FALSE(abandoned);
}

// The first snapshot's text is written when the note is bound, before the
// page is ready: what the page then receives must be the note of its own
// session, whole and digested, also when another note was bound before it.
TEST_F(EditorHostSessionTest, TheFirstSnapshotCarriesTheNoteOfItsOwnSession) {
  json earlier = EditorHostHarnessForTesting::note(3, 2);
  earlier["title"] = "前の会議";
  json bound = EditorHostHarnessForTesting::note(4, 5);
  // Long enough to need a second chunk, and with non-ASCII characters, so byte count and digest
  // are checked on text whose bytes and characters differ in number.
  bound["title"] = std::string(70000, 'x') + "会議";
  // The earlier note has a different title and revision, so text prepared for it would be noticed
  // if it reached the page under the new session.
  const struct {
    const char* name;
    std::function<void(EditorHostSessionTest&)> bindBefore;
  } cases[] = {
      {"bound alone", [](EditorHostSessionTest&) {}},
      {"after a note that never became ready",
       [&](EditorHostSessionTest& t) { t.h.host->bind(earlier, false, false); }},
      {"after a note that was applied", [&](EditorHostSessionTest& t) { t.h.open(earlier); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.bindBefore(*this);
    h.bindAndLoad(bound);
    ASSERT_TRUE(h.postReady());
    const std::vector<json> begins = h.sent("SNAPSHOT_BEGIN");
    ASSERT_FALSE(begins.empty());
    // Begin frames of earlier sessions are still in the list. The last one is the newest, and the
    // session check makes sure that it is the one this case bound.
    const json& begin = begins.back();
    ASSERT_EQ(begin["session_id"], session());
    EXPECT_EQ(begin["payload"]["reason"], "INITIAL");
    EXPECT_EQ(begin["payload"]["chunks"], 2);
    ChunkTransfer transfer(begin["payload"]);
    const std::string id = begin["payload"]["transfer_id"];
    // Chunks of an earlier transfer may be in the list as well, and appending one of them would
    // spoil the rebuilt text.
    for (const json& frame : h.sent("SNAPSHOT_CHUNK"))
      if (frame["payload"]["transfer_id"] == id) transfer.append(frame["payload"]);
    // Checks the digest and the byte count against the text.
    EXPECT_EQ(transfer.finish(id), json({{"note", bound}}));
    ASSERT_TRUE(h.applyLastSnapshot(4, 5));
    EXPECT_TRUE(h.state().applied);
  }
}

// A bound note that cannot be written as JSON ends the start-up when the
// page is ready for it, as any snapshot that cannot be built does.
TEST_F(EditorHostSessionTest, ABoundNoteThatCannotBeWrittenFailsTheStartUpOnReady) {
  json note = EditorHostHarnessForTesting::note(3, 2);
  // These bytes are not valid UTF-8. The json value stores them without complaint, and they only
  // fail when the text is written.
  note["title"] = std::string("\xff\xfe");
  h.bindAndLoad(note);
  // Binding raises no failure by itself; the note's fault first shows when the page asks for the
  // document.
  EXPECT_FALSE(h.state().initializationFailureCode);
  h.postReady();
  EXPECT_TRUE(h.sent("SNAPSHOT_BEGIN").empty());
  EXPECT_EQ(h.state().initializationFailureCode, "EDITOR.READY.BRIDGE_FAILED");
  EXPECT_TRUE(h.state().stopped);
}

TEST_F(EditorHostSessionTest, AFrameThePageDidNotTakeBeforeTheFirstDocumentFailsTheStartUp) {
  h.bindAndLoad();
  h.postReady();
  // Looks up a pending call that hands the page a frame. There may be none, so the index is
  // checked before it is used.
  const auto ack = h.callWith(EditorHostHarnessForTesting::kReceiveBody);
  ASSERT_TRUE(ack);
  h.view()->failPageCallForTesting(*ack, "page gone");
  EXPECT_EQ(h.state().initializationFailureCode, "EDITOR.READY.BRIDGE_FAILED");
  EXPECT_TRUE(h.state().stopped);
}

TEST_F(EditorHostSessionTest, ARecoveredSaveWhoseDeliveryFailsIsMarkedUncertain) {
  const struct {
    const char* name;
    std::function<void(EditorHostSessionTest&)> fail;
  } cases[] = {
      {"its result did not reach the page",
       [](EditorHostSessionTest& t) {
         // The search ends with the first match, as the list may change once a call has failed.
         const auto& calls = t.h.view()->pendingPageCalls();
         for (std::size_t index = 0; index < calls.size(); ++index) {
           if (calls[index].call.function == EditorHostHarnessForTesting::kReceiveBody &&
               calls[index].call.arguments["frame"]["type"] == "SAVE_RESULT") {
             t.h.view()->failPageCallForTesting(index, "page gone");
             return;
           }
         }
         FAIL() << "no SAVE_RESULT sent";
       }},
      {"the page refused it and its input could not be released",
       [](EditorHostSessionTest& t) {
         // Written out by hand with the values of the recovery commit prepared below, transfer id
         // included, so the host takes it as the answer to that delivery.
         json rejection = {{"transfer_id", "7e1e0000-0000-4000-8000-000000000001"},
                           {"revision", 4},
                           {"order_version", 3},
                           {"edit_id", "edit-1"},
                           {"submitted_local_revision", 7},
                           {"code", "NOTE_SAVE_RECONCILIATION_FAILED"}};
         EXPECT_TRUE(t.h.host->acceptSnapshotRejection(rejection));
         // For a recovered save the accepted rejection first tries to release the recovered input.
         // No report goes out at this point; it follows when the executor runs.
         EXPECT_TRUE(t.h.state().releaseRecoveryCommit);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.open();
    auto& s = h.state();
    auto reports = std::make_shared<FakeNoteEditorSaveHost>();
    h.host->callbacks().save = reports;
    const std::vector<FakeNoteEditorSaveHost::Report>& uncertain = reports->uncertain;
    const std::vector<FakeNoteEditorSaveHost::Report>& rejected = reports->rejected;
    s.draftState.observe(7);
    // Matches the edit committed below in edit id, session, local revision 7, revision 4 and order
    // 3, so the host treats that edit as the recovered one and sends its snapshot under the
    // prepared transfer id. A commit prepared for another edit would stop the delivery.
    s.preparedRecoveryCommit = EditorRecoveryCommit{
        "7e1e0000-0000-4000-8000-000000000001", "edit-1", session(), 7, 4, 3, 7};
    // Opening the note already wrote a status, so the list is emptied to show that the failure
    // adds none.
    h.statuses.clear();
    h.host->committed(EditorHostHarnessForTesting::note(4, 3), "edit-1", 7, session());
    EXPECT_EQ(h.lastSnapshotTransfer(), "7e1e0000-0000-4000-8000-000000000001");

    c.fail(*this);
    h.executor.runUntilIdle();
    // Either failure is reported as uncertain and not as rejected, once, with the edit's own local
    // revision and session.
    EXPECT_EQ(described(uncertain), std::vector<std::string>{"edit-1/7/" + session()});
    EXPECT_TRUE(rejected.empty());
    EXPECT_TRUE(h.statuses.empty());
    // The delivery deadline is gone with it.
    h.executor.advance(std::chrono::seconds(9));
    EXPECT_EQ(uncertain.size(), 1u);
  }
}

TEST_F(EditorHostSessionTest, AServerCopyArrivingDuringStartUpFollowsTheFirstDocument) {
  h.bindAndLoad(EditorHostHarnessForTesting::note(3, 2));
  h.host->remote(EditorHostHarnessForTesting::note(4, 2));
  // The copy is held while the page starts, so nothing at all goes out before the page is ready.
  EXPECT_TRUE(h.sentFrames().empty());
  h.postReady();
  ASSERT_EQ(h.sent("SNAPSHOT_BEGIN").size(), 1u);
  // The acknowledgement of the first document also drains what was held during start-up. Since (4,
  // 2) is newer than (3, 2), a second begin follows straight away.
  ASSERT_TRUE(h.applyLastSnapshot(3, 2));
  const std::vector<json> begins = h.sent("SNAPSHOT_BEGIN");
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_EQ(begins[0]["payload"]["reason"], "INITIAL");
  EXPECT_EQ(begins[1]["payload"]["reason"], "REMOTE");
  EXPECT_FALSE(h.state().stopped);
  EXPECT_FALSE(h.state().initializationFailureCode);
}

TEST_F(EditorHostSessionTest, EveryRevokeReasonReachesThePageByItsWireName) {
  const struct {
    EditorRevokeReason reason;
    const char* wire;
  } cases[] = {
      {EditorRevokeReason::navigated, "NAVIGATED"},
      {EditorRevokeReason::noteKindChanged, "NOTE_KIND_CHANGED"},
      {EditorRevokeReason::accessRevoked, "ACCESS_REVOKED"},
      {EditorRevokeReason::signedOut, "SIGNED_OUT"},
      {EditorRevokeReason::windowClosed, "WINDOW_CLOSED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    // The revoke of the previous case ended its session, so every reason needs a newly opened one.
    h.open();
    h.host->revoke(c.reason);
    const std::vector<json> revokes = h.sent("REVOKE");
    ASSERT_FALSE(revokes.empty());
    // Earlier cases may have left their revoke frames in the list, so only the last one is
    // compared.
    EXPECT_EQ(revokes.back()["payload"], json({{"reason", c.wire}}));
  }
}

TEST_F(EditorHostSessionTest, ALateAcknowledgementOfARetiredRemoteCopyIsIgnored) {
  h.open(EditorHostHarnessForTesting::note(3, 2));
  auto& s = h.state();
  h.host->remote(EditorHostHarnessForTesting::note(4, 2));
  const std::string retired = h.lastSnapshotTransfer();
  // Gives the copy up before the page has answered, so that the acknowledgement below arrives
  // late.
  h.host->retireOutstandingRemote(false, false);

  // The page applied it after native code gave it up: no protocol failure.
  ASSERT_TRUE(h.applyLastSnapshot(4, 2));
  EXPECT_FALSE(s.stopped);
  EXPECT_TRUE(h.sent("ERROR").empty());
  // The late acknowledgement is taken without an error but has no effect on the shown note, which
  // stays at revision 3 until the copy is offered again and applied.
  EXPECT_EQ((*s.note)["revision"], 3);

  // The copy comes back through the next drain, under a new transfer.
  h.host->drainRemote();
  EXPECT_NE(h.lastSnapshotTransfer(), retired);
  // This time the acknowledgement answers the outstanding transfer, so the copy becomes the shown
  // note and nothing is left to drain.
  ASSERT_TRUE(h.applyLastSnapshot(4, 2));
  EXPECT_EQ((*s.note)["revision"], 4);
  EXPECT_FALSE(s.pendingRemote);
}

}  // namespace
}  // namespace norvale
