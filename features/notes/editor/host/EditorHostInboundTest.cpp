/*
 * Drives an editor host through the messages its page sends and checks what it saves, sends back,
 * shows as status or treats as a protocol failure. The harness supplies the host, a recording
 * owner, a view and an executor whose clock the tests move by hand. Most cases open a note, post
 * frames in sequence and then read the host's state; some write that state directly to reach a
 * situation without the exchange that leads to it. A recurring distinction is between a message
 * that is merely ignored, which leaves the host running, and one that stops it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto/Base64.h"
#include "base/crypto/Sha256.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/NoteRewriteCoordinator.h"
#include "features/notes/rewrite/FakeNoteRewriteCoordinator.h"
#include "features/notes/rewrite/RewriteEditor.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// The ids differ from each other, so a test can send a wrong one that is still well formed. They
// are in lower case because an edit id in upper case is refused.
constexpr char kInboundBlock[] = "5f0f3a3e-0c63-4c2f-9a57-1d6b0b9f2a11";
constexpr char kEditTransfer[] = "7d9f2a4c-1b2e-4c3d-8e4f-5a6b7c8d9e0f";
constexpr char kEditID[] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr char kRemoteTransfer[] = "2c4e6a8b-0d1f-4e3a-9b5c-7d9e1f3a5b7c";
constexpr char kOperation[] = "3a5c7e9b-1d3f-4a5b-8c7d-9e1f3a5b7c9d";
constexpr char kComposition1[] = "0c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
constexpr char kComposition2[] = "1d2e3f4a-5b6c-4d7e-8f9a-0b1c2d3e4f5a";
constexpr char kToken[] = "2e3f4a5b-6c7d-4e8f-9a0b-1c2d3e4f5a6b";
constexpr char kOtherToken[] = "3f4a5b6c-7d8e-4f9a-8b1c-2d3e4f5a6b7c";
constexpr char kCandidate[] = "4b6d8f0a-2c4e-4b6d-8e0f-1a3b5c7d9e0f";

json point() {
  return {{"block_id", kInboundBlock}, {"offset", 0}};
}
// Anchor and focus are the same point, so this is a caret. What the tests use is the local
// revision, which tells the host how far the page's draft has come.
json selectionAt(std::int64_t local) {
  return {{"local_revision", local}, {"anchor", point()}, {"focus", point()}};
}

// The base numbers 3 and 2 are the revision and order version of the note the harness opens, as
// the DRAFT_CLEAN tests show. Its three top-level keys are the whole shape; a fourth is refused.
json editDocument(std::int64_t local = 1) {
  return {
      {"edit_id", kEditID},
      {"local_revision", local},
      {"request",
       {{"base_revision", 3},
        {"base_order_version", 2},
        {"block_operations", json::array({{{"type", "INSERT"}, {"block_id", kInboundBlock}}})}}}};
}

// A rewrite owner that answers acceptHistory from the test.
class ScriptedRewriteCoordinator final : public FakeNoteRewriteCoordinator {
 public:
  ScriptedRewriteCoordinator(bool accepts, std::string operation, bool rejectedOnly)
      : FakeNoteRewriteCoordinator("", "RAW"),
        accepts_(accepts),
        operation_(std::move(operation)),
        rejectedOnly_(rejectedOnly) {}
  // Records the identity even when it answers false, so a test can see what was offered to an
  // owner that declined.
  bool acceptHistory(const json&, const json& identity, bool fromChat) override {
    identities.push_back(identity);
    fromChats.push_back(fromChat);
    return accepts_;
  }
  const std::string& operation() const override { return operation_; }
  bool rejectedHistoryOnly() const override { return rejectedOnly_; }
  // Without a recover function it returns null, meaning that no recovery is made. The released
  // callback is handed on to the test, which decides when to call it.
  std::shared_ptr<NoteRewriteCoordinator> rejectedHistoryRecovery(
      const json&, const json& identity, std::shared_ptr<RewriteEditor> editor,
      std::function<void()> released) override {
    recoveryIdentities.push_back(identity);
    recoveryEditors.push_back(editor);
    return recover ? recover(std::move(released)) : nullptr;
  }

  std::vector<json> identities;
  std::vector<bool> fromChats;
  // Makes the recovery of a request this owner did not take.
  std::function<std::shared_ptr<NoteRewriteCoordinator>(std::function<void()>)> recover;
  std::vector<json> recoveryIdentities;
  std::vector<std::shared_ptr<RewriteEditor>> recoveryEditors;

 private:
  bool accepts_;
  std::string operation_;
  bool rejectedOnly_;
};

class EditorHostInboundTest : public ::testing::Test {
 protected:
  // Only makes the host. A test opens or loads the note itself, because some need a read-only
  // note, their own note or a host that has not yet seen READY.
  EditorHostInboundTest() { harness_.make(); }

  EditorHost& host() { return *harness_.host; }
  EditorHostState& state() { return harness_.state(); }
  // Posts with the next page sequence number, so tests that use it need not count frames.
  bool post(const std::string& type, const json& payload) {
    return harness_.postNext(type, payload);
  }
  bool stopped() { return host().stopped(); }
  // An empty string stands for no status so far, which keeps a comparison from reading the back of
  // an empty list.
  std::string lastStatus() const {
    return harness_.statuses.empty() ? std::string() : harness_.statuses.back();
  }

  // Sends `document` as one edit transfer of `chunks` chunks (the last one
  // takes the rest).
  void transfer(const json& document, std::size_t chunks = 1,
                const std::string& id = kEditTransfer) {
    // Size and digest are taken over the whole text, not over the Base64 or the single pieces,
    // because the host checks the document it has put together.
    std::string text = document.dump();
    post("EDIT_BEGIN", {{"transfer_id", id},
                        {"bytes", text.size()},
                        {"sha256", crypto::sha256Hex(text)},
                        {"chunks", chunks}});
    // Rounds down and leaves the remainder to the last piece: 100 bytes in 3 chunks go as 33, 33
    // and 34. The number of chunks must not be 0.
    std::size_t size = text.size() / chunks;
    for (std::size_t index = 0; index < chunks; ++index) {
      std::string part =
          index + 1 == chunks ? text.substr(index * size) : text.substr(index * size, size);
      post("EDIT_CHUNK", {{"transfer_id", id}, {"index", index}, {"base64", crypto::base64(part)}});
    }
    post("EDIT_END", {{"transfer_id", id}});
  }

  EditorHostHarnessForTesting harness_;
};

TEST_F(EditorHostInboundTest, ReadySendsTheBoundNoteAsTheInitialSnapshot) {
  // Binds and loads without the READY that open() includes, so the test can post it and watch what
  // it sets off.
  harness_.bindAndLoad();
  post("READY", {{"editor_build", "test"}, {"supported_version", 1}});
  EXPECT_EQ(host().initializationStage(), "READY");
  EXPECT_TRUE(state().ready);
  auto begins = harness_.sent("SNAPSHOT_BEGIN");
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0]["payload"]["reason"], "INITIAL");
  // No edit led to this snapshot, so its edit id is null.
  EXPECT_EQ(begins[0]["payload"]["edit_id"], nullptr);
}

TEST_F(EditorHostInboundTest, ASecondReadyIsAProtocolFailure) {
  // open() has already brought the host past READY, which makes the next one a second.
  harness_.open();
  post("READY", {{"editor_build", "test"}, {"supported_version", 1}});
  EXPECT_TRUE(stopped());
}

// --- edit transfer ---

TEST_F(EditorHostInboundTest, ACompleteEditTransferBecomesASave) {
  harness_.open();
  // Cleared after opening, so the count below covers this transfer alone.
  harness_.owner->saves.clear();
  const std::vector<FakeNoteEditorOwnerHost::Save>& saves = harness_.owner->saves;
  // Local revision 4 is unlike the note's revision 3, so the checks below can tell the page's
  // draft count from the server's. Three chunks also test that the pieces are joined in order.
  transfer(editDocument(4), 3);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(std::get<0>(saves[0]), editDocument(4)["request"]);
  EXPECT_EQ(std::get<1>(saves[0]), kEditID);
  EXPECT_EQ(std::get<2>(saves[0]), 4);
  EXPECT_EQ(std::get<3>(saves[0]), host().binding()->sessionID());
  EXPECT_TRUE(host().saveBusy());
  EXPECT_EQ(host().latestDraftRevision(), 4);
  EXPECT_EQ(lastStatus(), "保存中…");
  EXPECT_FALSE(state().transfer);
  // If the timer outlived the transfer, the 20 seconds below would stop a healthy host.
  EXPECT_FALSE(state().timeout.isRunning());
  EXPECT_FALSE(stopped());
  // The protocol timer is off once the transfer ended.
  harness_.executor.advance(std::chrono::seconds(20));
  EXPECT_FALSE(stopped());
}

// Each case breaks one valid document in its own way and sends it in a correct transfer. The
// failure must therefore come from the document and not from its frames, and no save may have
// started by then.
TEST_F(EditorHostInboundTest, AnEditDocumentOfTheWrongShapeIsRefusedWithoutASave) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  const Case cases[] = {
      {"a fourth key", [](json& d) { d["note"] = json::object(); }},
      {"an upper-case edit id",
       [](json& d) { d["edit_id"] = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427"; }},
      {"no block operations", [](json& d) { d["request"].erase("block_operations"); }},
      {"no operation", [](json& d) { d["request"]["block_operations"] = json::array(); }},
      {"501 operations",
       [](json& d) {
         json list = json::array();
         for (int i = 0; i < 501; ++i) list.push_back({{"type", "DELETE"}});
         d["request"]["block_operations"] = list;
       }},
  };
  for (const Case& c : cases) {
    // A refused document stops the host, so each case gets a new one.
    EditorHostHarnessForTesting harness;
    harness.make();
    harness.open();
    harness.owner->saves.clear();
    const std::vector<FakeNoteEditorOwnerHost::Save>& saves = harness.owner->saves;
    json document = editDocument();
    c.change(document);
    // Dumped after the change, so that size and digest fit the altered text. Otherwise the
    // transfer would fail on these and the shape would never be judged.
    std::string text = document.dump();
    harness.postNext("EDIT_BEGIN", {{"transfer_id", kEditTransfer},
                                    {"bytes", text.size()},
                                    {"sha256", crypto::sha256Hex(text)},
                                    {"chunks", 1}});
    harness.postNext(
        "EDIT_CHUNK",
        {{"transfer_id", kEditTransfer}, {"index", 0}, {"base64", crypto::base64(text)}});
    harness.postNext("EDIT_END", {{"transfer_id", kEditTransfer}});
    EXPECT_TRUE(harness.host->stopped()) << c.name;
    EXPECT_EQ(saves.size(), 0u) << c.name;
    EXPECT_FALSE(harness.host->saveBusy()) << c.name;
  }
}

TEST_F(EditorHostInboundTest, EditFramesOutsideTheirConditionsAreRefused) {
  // No case follows this begin with its chunk, so the 10 bytes and the digest need not belong to a
  // real text.
  const json begin = {{"transfer_id", kEditTransfer},
                      {"bytes", 10},
                      {"sha256", std::string(64, 'a')},
                      {"chunks", 1}};
  struct Case {
    const char* name;
    std::function<void(EditorHostHarnessForTesting&)> act;
  };
  const Case cases[] = {
      {"a second begin while a transfer is open",
       [&](EditorHostHarnessForTesting& h) {
         h.postNext("EDIT_BEGIN", begin);
         h.postNext("EDIT_BEGIN", begin);
       }},
      {"a begin during a composition",
       [&](EditorHostHarnessForTesting& h) {
         h.postNext("COMPOSITION", {{"state", "START"}, {"composition_id", kComposition1}});
         h.postNext("EDIT_BEGIN", begin);
       }},
      {"a begin while a save is in flight",
       [&](EditorHostHarnessForTesting& h) {
         // Set through the host, with no real save behind it; the flag alone must be enough to
         // refuse the begin.
         h.host->setSaveBusy(true);
         h.postNext("EDIT_BEGIN", begin);
       }},
      {"a begin while a recovery is pending",
       [&](EditorHostHarnessForTesting& h) {
         h.host->setRecoveryPending(true);
         h.postNext("EDIT_BEGIN", begin);
       }},
      {"a chunk without a transfer",
       [&](EditorHostHarnessForTesting& h) {
         h.postNext("EDIT_CHUNK",
                    {{"transfer_id", kEditTransfer}, {"index", 0}, {"base64", "AAAA"}});
       }},
      {"an end without a transfer",
       [&](EditorHostHarnessForTesting& h) {
         h.postNext("EDIT_END", {{"transfer_id", kEditTransfer}});
       }},
      {"an end before all chunks",
       [&](EditorHostHarnessForTesting& h) {
         // The begin announces one chunk and none comes, so the end finds the transfer incomplete.
         h.postNext("EDIT_BEGIN", begin);
         h.postNext("EDIT_END", {{"transfer_id", kEditTransfer}});
       }},
  };
  for (const Case& c : cases) {
    EditorHostHarnessForTesting harness;
    harness.make();
    harness.open();
    c.act(harness);
    EXPECT_TRUE(harness.host->stopped()) << c.name;
    // A refusal must also drop the open transfer, or the half-received data would outlive the
    // failure.
    EXPECT_FALSE(harness.state().transfer) << c.name;
  }
  // Kept out of the table because the note has to be opened read-only, while the loop opens it
  // editable.
  EditorHostHarnessForTesting readOnly;
  readOnly.make();
  readOnly.open(EditorHostHarnessForTesting::note(), true);
  readOnly.postNext("EDIT_BEGIN", begin);
  EXPECT_TRUE(readOnly.host->stopped()) << "a read-only note takes no edit";
}

TEST_F(EditorHostInboundTest, ARecoveryThatBeganDuringATransferDoesNotStopItsEnd) {
  harness_.open();
  harness_.owner->saves.clear();
  const std::vector<FakeNoteEditorOwnerHost::Save>& saves = harness_.owner->saves;
  std::string text = editDocument(2).dump();
  post("EDIT_BEGIN", {{"transfer_id", kEditTransfer},
                      {"bytes", text.size()},
                      {"sha256", crypto::sha256Hex(text)},
                      {"chunks", 1}});
  post("EDIT_CHUNK",
       {{"transfer_id", kEditTransfer}, {"index", 0}, {"base64", crypto::base64(text)}});
  // Set between the last chunk and the end. A pending recovery refuses a new begin, as the table
  // above shows, but input that is already on its way must still become a save.
  host().setRecoveryPending(true);
  post("EDIT_END", {{"transfer_id", kEditTransfer}});
  EXPECT_EQ(saves.size(), 1u);
  EXPECT_FALSE(stopped());
}

// The limit runs from the last accepted frame and not from the begin. The end arrives at no point
// here, so the host has to stop by itself.
TEST_F(EditorHostInboundTest, EachChunkGivesTheTransferAnotherTenSeconds) {
  harness_.open();
  std::string text = editDocument(2).dump();
  std::string first = text.substr(0, 10), second = text.substr(10);
  post("EDIT_BEGIN", {{"transfer_id", kEditTransfer},
                      {"bytes", text.size()},
                      {"sha256", crypto::sha256Hex(text)},
                      {"chunks", 2}});
  harness_.executor.advance(std::chrono::seconds(9));
  post("EDIT_CHUNK",
       {{"transfer_id", kEditTransfer}, {"index", 0}, {"base64", crypto::base64(first)}});
  // 18 seconds have now passed since the begin, more than ten, yet only 9 since the first chunk,
  // so the host still waits.
  harness_.executor.advance(std::chrono::seconds(9));
  EXPECT_FALSE(stopped());
  post("EDIT_CHUNK",
       {{"transfer_id", kEditTransfer}, {"index", 1}, {"base64", crypto::base64(second)}});
  // 11 seconds after the second chunk. The document is complete by then, but without the end it is
  // not accepted.
  harness_.executor.advance(std::chrono::seconds(11));
  EXPECT_TRUE(stopped()) << "no end within ten seconds of the last chunk";
}

// --- composition, draft and selection ---

// A server copy that arrives while the user composes text is held (nothing
// replaces text under an input method) and reaches the page as soon as the
// composition ends, however it ends.
TEST_F(EditorHostInboundTest, ACopyHeldDuringCompositionGoesToThePageWhenItEnds) {
  for (const char* ending : {"END", "CANCEL"}) {
    SCOPED_TRACE(ending);
    EditorHostHarnessForTesting harness;
    harness.make();
    harness.open();
    harness.postNext("COMPOSITION", {{"state", "START"}, {"composition_id", kComposition1}});
    // Opening sends an INITIAL snapshot as well, so only those with the reason REMOTE are counted.
    // The frames are read anew at each call.
    const auto remoteBegins = [&harness] {
      std::size_t count = 0;
      for (const json& begin : harness.sent("SNAPSHOT_BEGIN"))
        if (begin["payload"]["reason"] == "REMOTE") ++count;
      return count;
    };
    // Revision 4 is newer than the opened note's 3, so the host has something to show and must
    // hold it back.
    harness.host->remote(EditorHostHarnessForTesting::note(4, 2));
    EXPECT_EQ(remoteBegins(), 0u);
    harness.postNext("COMPOSITION", {{"state", ending}, {"composition_id", kComposition1}});
    ASSERT_EQ(remoteBegins(), 1u);
    // The id sent must be the one the host remembers as outstanding; an acknowledgement from the
    // page is matched against it.
    EXPECT_EQ(harness.sent("SNAPSHOT_BEGIN").back()["payload"]["transfer_id"],
              harness.host->state().outstandingSnapshot->id);
    EXPECT_FALSE(harness.host->stopped());
  }
}

// A composition can be closed by END or CANCEL, and another can follow once it is closed. The
// table then shows the sequences that stop the host.
TEST_F(EditorHostInboundTest, CompositionOpensAndClosesByItsIdOnly) {
  harness_.open();
  post("COMPOSITION", {{"state", "START"}, {"composition_id", kComposition1}});
  EXPECT_EQ(state().composition, kComposition1);
  post("COMPOSITION", {{"state", "CANCEL"}, {"composition_id", kComposition1}});
  EXPECT_FALSE(state().composition);
  post("COMPOSITION", {{"state", "START"}, {"composition_id", kComposition2}});
  post("COMPOSITION", {{"state", "END"}, {"composition_id", kComposition2}});
  EXPECT_FALSE(state().composition);
  EXPECT_FALSE(stopped());

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> steps;  // state, id
  };
  const Case refused[] = {
      {"START twice", {{"START", kComposition1}, {"START", kComposition2}}},
      {"END of another id", {{"START", kComposition1}, {"END", kComposition2}}},
      {"END with none open", {{"END", kComposition1}}},
      {"CANCEL with none open", {{"CANCEL", kComposition1}}},
  };
  for (const Case& c : refused) {
    EditorHostHarnessForTesting harness;
    harness.make();
    harness.open();
    for (auto& [phase, id] : c.steps)
      harness.postNext("COMPOSITION", {{"state", phase}, {"composition_id", id}});
    EXPECT_TRUE(harness.host->stopped()) << c.name;
  }
  // On a read-only note even the first START is a failure, as there is no text to compose into.
  EditorHostHarnessForTesting readOnly;
  readOnly.make();
  readOnly.open(EditorHostHarnessForTesting::note(), true);
  readOnly.postNext("COMPOSITION", {{"state", "START"}, {"composition_id", kComposition1}});
  EXPECT_TRUE(readOnly.host->stopped());
}

// The same claim of a clean draft is made three times: during a save, with another base revision,
// and finally under the right conditions. The first two are ignored without stopping the host,
// since the page may have sent them before it knew better.
TEST_F(EditorHostInboundTest, ADraftIsCleanOnlyWhileNothingIsOutstanding) {
  harness_.open();
  const json clean = {{"local_revision", 2}, {"base_revision", 3}, {"base_order_version", 2}};
  // Puts the draft at local revision 2, ahead of what is saved, so that there is something to
  // declare clean.
  post("SELECTION", selectionAt(2));
  EXPECT_EQ(lastStatus(), "未保存");
  host().setSaveBusy(true);
  // Emptied so that a status from the ignored messages would show up; the last status alone could
  // not reveal a repeated one.
  harness_.statuses.clear();
  post("DRAFT_CLEAN", clean);
  EXPECT_TRUE(harness_.statuses.empty());
  EXPECT_TRUE(host().hasEditorDraft());
  host().setSaveBusy(false);
  // Base revision 2 is not the note's 3: the page speaks of an older copy, and its draft must not
  // be marked as saved.
  post("DRAFT_CLEAN", {{"local_revision", 2}, {"base_revision", 2}, {"base_order_version", 2}});
  EXPECT_TRUE(harness_.statuses.empty()) << "another base";
  post("DRAFT_CLEAN", clean);
  EXPECT_EQ(lastStatus(), "保存済み");
  EXPECT_FALSE(stopped());
}

// A different base is only ignored, but a note without an order version leaves nothing to compare
// with, and that stops the host.
TEST_F(EditorHostInboundTest, DraftCleanNeedsTheNotesRevisionNumbers) {
  json note = EditorHostHarnessForTesting::note();
  harness_.open(note);
  // Taken out of the state after opening, since the harness opens with a complete note.
  state().note->erase("order_version");
  post("DRAFT_CLEAN", {{"local_revision", 0}, {"base_revision", 3}, {"base_order_version", 2}});
  EXPECT_TRUE(stopped());
}

// Revision 3 arriving after 5 leaves 5 in place. Going back would let an old message make newer
// input look saved.
TEST_F(EditorHostInboundTest, ASelectionMovesTheDraftsLatestRevisionOnlyUp) {
  harness_.open();
  post("SELECTION", selectionAt(5));
  post("SELECTION", selectionAt(3));
  EXPECT_EQ(host().latestDraftRevision(), 5);
}

// --- snapshot acknowledgements ---

class EditorHostPresentedTest : public EditorHostInboundTest {
 protected:
  // An outstanding REMOTE snapshot of revision 4 sent while the draft was
  // clean at local revision 0.
  void outstandingRemote(const std::string& reason = "REMOTE") {
    harness_.open();
    const Binding& binding = *host().binding();
    // Revision 4 and order version 2 are also what presented() reports, so by default an
    // acknowledgement matches this snapshot.
    state().outstandingSnapshot = EditorHostState::OutstandingSnapshot{
        kRemoteTransfer, 4, 2, reason, std::nullopt, std::nullopt};
    state().outstandingDocument = EditorHostHarnessForTesting::note(4, 2);
    // The witness holds the draft's local revision 0 and the note's revision 3 and order version 2
    // from before the update. The final true says that the draft was clean then.
    state().remoteAdmissionWitness = EditorHostState::RemoteAdmissionWitness{
        binding.sessionID(), binding.handle(), binding.nonce(), kRemoteTransfer, 0, 3, 2, true};
  }
  // Passing another transfer id gives an acknowledgement of something that is not outstanding.
  json presented(const std::string& disposition, const std::string& transfer = kRemoteTransfer) {
    return {{"transfer_id", transfer},
            {"revision", 4},
            {"order_version", 2},
            {"disposition", disposition}};
  }
};

// The page could not carry its undo history over to the remote copy. With a clean draft the host
// records what was compared with what and gives the proof to the owner.
TEST_F(EditorHostPresentedTest, AHistoryComparisonOfACleanDraftRecordsAProof) {
  outstandingRemote();
  harness_.owner->comparisons.clear();
  harness_.owner->statusesBeforeComparison.clear();
  const std::vector<NoteHistoryComparisonProof>& proofs = harness_.owner->comparisons;
  post("SNAPSHOT_PRESENTED", presented("HISTORY_UNSUPPORTED"));
  ASSERT_EQ(proofs.size(), 1u);
  // Counts the statuses shown by the time the owner was told; zero would mean the owner heard of
  // it before the user was shown anything.
  EXPECT_GT(harness_.owner->statusesBeforeComparison[0], 0u) << "the status comes first";
  const Binding& binding = *host().binding();
  // The numbers run from the old side to the new: local revision 0, base 3 and 2 from the witness,
  // then 4 and 2 from the snapshot.
  NoteHistoryComparisonProof expected{binding.sessionID(),
                                      binding.handle(),
                                      binding.nonce(),
                                      kRemoteTransfer,
                                      0,
                                      3,
                                      2,
                                      4,
                                      2,
                                      NoteHistoryComparisonReason::unsupported};
  EXPECT_EQ(proofs[0], expected);
  EXPECT_EQ(host().historyComparisonProof(), expected);
  EXPECT_EQ(lastStatus(), reasonMessage(NoteHistoryComparisonReason::unsupported));
  // Snapshot and witness go together, so a repeated acknowledgement finds nothing left to prove.
  EXPECT_FALSE(host().hasOutstandingSnapshot());
  EXPECT_FALSE(state().remoteAdmissionWitness);
  EXPECT_FALSE(stopped());
}

// Starts from a state that would give a proof and spoils one condition at a time. A missed
// condition is no protocol failure: no proof is made, the snapshot stays outstanding and the host
// keeps running.
TEST_F(EditorHostPresentedTest, AHistoryComparisonThatMissesAConditionIsIgnored) {
  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> change;
  };
  const Case cases[] = {
      {"a summary operation runs", [](EditorHostState& s) { s.summary.operation = "op"; }},
      {"the draft has changes", [](EditorHostState& s) { s.draftState.observe(1); }},
      {"a save is in flight", [](EditorHostState& s) { s.saveBusy = true; }},
      {"a recovery is pending", [](EditorHostState& s) { s.recoveryPending = true; }},
      {"a composition is open", [](EditorHostState& s) { s.composition = "c"; }},
      {"the witness was not clean",
       [](EditorHostState& s) { s.remoteAdmissionWitness->clean = false; }},
      {"the witness names another transfer",
       [](EditorHostState& s) { s.remoteAdmissionWitness->transfer = kEditTransfer; }},
      {"the witness names another nonce",
       [](EditorHostState& s) { s.remoteAdmissionWitness->nonce = std::string(64, '0'); }},
      {"no witness", [](EditorHostState& s) { s.remoteAdmissionWitness.reset(); }},
      {"a CONFLICT snapshot",
       [](EditorHostState& s) { s.outstandingSnapshot->reason = "CONFLICT"; }},
  };
  for (const Case& c : cases) {
    // Built on a harness of its own for each case, so the records are written here again;
    // outstandingRemote() works on the fixture's host.
    EditorHostHarnessForTesting h;
    h.make();
    h.open();
    const Binding& binding = *h.host->binding();
    h.state().outstandingSnapshot = EditorHostState::OutstandingSnapshot{
        kRemoteTransfer, 4, 2, "REMOTE", std::nullopt, std::nullopt};
    h.state().remoteAdmissionWitness = EditorHostState::RemoteAdmissionWitness{
        binding.sessionID(), binding.handle(), binding.nonce(), kRemoteTransfer, 0, 3, 2, true};
    c.change(h.state());
    // Cleared last, after the change, so only what the acknowledgement causes is counted.
    h.owner->comparisons.clear();
    const std::vector<NoteHistoryComparisonProof>& comparisons = h.owner->comparisons;
    h.postNext("SNAPSHOT_PRESENTED", presented("HISTORY_CONFLICT"));
    EXPECT_EQ(comparisons.size(), 0u) << c.name;
    EXPECT_TRUE(h.host->hasOutstandingSnapshot()) << c.name;
    EXPECT_FALSE(h.host->stopped()) << c.name;
  }
}

TEST_F(EditorHostPresentedTest, AConflictDropsARemoteCopyOnlyOverUnsavedInput) {
  outstandingRemote();
  // Local revision 1 against a clean revision of 0 is what makes the conflict believable: the
  // user's text is kept and the remote copy let go.
  post("SELECTION", selectionAt(1));  // unsaved input
  post("SNAPSHOT_PRESENTED", presented("CONFLICT"));
  EXPECT_FALSE(host().hasOutstandingSnapshot());
  EXPECT_EQ(lastStatus(), "競合・原稿保持");
  EXPECT_FALSE(stopped());
}

// With no unsaved input there is nothing the copy could conflict with, so the page's answer is
// refused. The host gives up remote updates and sends one ERROR.
TEST_F(EditorHostPresentedTest, AConflictOverACleanDraftIsAProtocolFailure) {
  outstandingRemote();
  post("SNAPSHOT_PRESENTED", presented("CONFLICT"));
  // Refused: during a remote update the copy is given up for good.
  EXPECT_TRUE(host().remoteFailureTerminal());
  EXPECT_EQ(harness_.sent("ERROR").size(), 1u);
}

TEST_F(EditorHostPresentedTest, APresentationOfNothingOutstandingIsIgnored) {
  outstandingRemote();
  // The revision numbers fit, but the transfer id is another one. The id decides, so the snapshot
  // stays outstanding.
  post("SNAPSHOT_PRESENTED", presented("CONFLICT", kEditTransfer));
  EXPECT_TRUE(host().hasOutstandingSnapshot());
  EXPECT_FALSE(stopped());
}

// The page may still answer for a copy the host has let go. Such an answer has to agree with the
// retired record in transfer, revision and order version.
TEST_F(EditorHostPresentedTest, LateAcknowledgementsOfAGivenUpRemoteCopyAreIgnored) {
  harness_.open();
  state().retiredRemote = EditorHostState::RetiredRemote{kRemoteTransfer, 4, 2};
  post("SNAPSHOT_APPLIED",
       {{"transfer_id", kRemoteTransfer}, {"revision", 4}, {"order_version", 2}});
  // The second acknowledgement is ignored too, so the first one did not use up the retired record.
  post("SNAPSHOT_PRESENTED", presented("CONFLICT"));
  EXPECT_FALSE(stopped());
  // Anything else it does not match is judged as usual.
  post("SNAPSHOT_APPLIED",
       {{"transfer_id", kRemoteTransfer}, {"revision", 5}, {"order_version", 2}});
  EXPECT_TRUE(stopped());
}

// --- history ---

TEST_F(EditorHostInboundTest, AHistoryReportForThePendingRequestEndsItsWatchdog) {
  // A request in flight is set up by hand with a watchdog of 5 seconds. The page's report names
  // the same request id, and that must both settle the request and stop the timer.
  harness_.open();
  const std::string request = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
  // The undo has to be known as available at revision 0 before begin() can put a request for it in
  // flight.
  ASSERT_TRUE(state().historyState.accept(0, true, false, std::nullopt, 0));
  ASSERT_TRUE(state().historyState.begin(EditorHistoryAction::undo, 0, request));
  bool fired = false;
  state().historyTimeout.start(harness_.executor, ClockKind::uptime, std::chrono::seconds(5),
                               [&] { fired = true; });
  post("HISTORY_STATE",
       {{"local_revision", 1}, {"can_undo", false}, {"can_redo", true}, {"request_id", request}});
  EXPECT_FALSE(state().historyState.pendingRequestID());
  EXPECT_TRUE(state().historyState.canRedo());
  EXPECT_FALSE(state().historyTimeout.isRunning());
  // One second past the limit, so a timer that was still armed would have fired.
  harness_.executor.advance(std::chrono::seconds(6));
  EXPECT_FALSE(fired);
}

// While a snapshot is outstanding the page's history may belong to the document it is about to
// replace. The report leaves no trace, and the history still has no revision.
TEST_F(EditorHostInboundTest, AHistoryReportWhileASnapshotIsOutstandingIsIgnored) {
  harness_.open();
  state().outstandingSnapshot = EditorHostState::OutstandingSnapshot{
      kRemoteTransfer, 4, 2, "REMOTE", std::nullopt, std::nullopt};
  post("HISTORY_STATE",
       {{"local_revision", 1}, {"can_undo", true}, {"can_redo", false}, {"request_id", nullptr}});
  EXPECT_FALSE(state().historyState.revision());
  EXPECT_FALSE(stopped());
}

// --- commands ---

TEST_F(EditorHostInboundTest, CommandsThatAreNotAvailableAreAnsweredRejected) {
  harness_.open();
  for (const char* name : {"OPEN_EXTERNAL_LINK", "OPEN_CHAT_SELECTION", "OPEN_TEMPLATE_PICKER"}) {
    const std::string id = "6f5e4d3c-2b1a-4f0e-9d8c-7b6a5f4e3d2c";
    // The frame is made by hand because the test must choose the message id, which comes back in
    // the result. Raising pageSeq keeps the order that postNext() relies on.
    harness_.post(harness_.frame(
        ++harness_.pageSeq, "COMMAND",
        {{"name", name},
         {"selection_revision", 7},
         {"href", std::string(name) == "OPEN_EXTERNAL_LINK" ? json("https://example.com/")
                                                            : json(nullptr)}},
        id));
    auto results = harness_.sent("COMMAND_RESULT");
    ASSERT_FALSE(results.empty());
    // The whole payload is compared, so a key too many fails as well. The name and selection
    // revision 7 are echoed from the command, which lets the page match the answer to what it
    // asked.
    EXPECT_EQ(results.back()["payload"], json({{"command_message_id", id},
                                               {"name", name},
                                               {"selection_revision", 7},
                                               {"status", "REJECTED"},
                                               {"attachment", nullptr},
                                               {"error_code", "USER_CANCELED"}}));
    EXPECT_EQ(lastStatus(), "この操作はまだ利用できません");
  }
  EXPECT_FALSE(stopped());
}

// --- rewrite history and receipts ---

class EditorHostRewriteTest : public EditorHostInboundTest {
 protected:
  // The revision and order version fit the opened note, and local revision 0 fits its untouched
  // draft. Another local value makes a request the host does not take.
  json request(std::int64_t local = 0) {
    return {{"operation_id", kOperation},
            {"candidate_id", kCandidate},
            {"candidate_version", 1},
            {"history_version", 1},
            {"direction", "UNDO"},
            {"local_revision", local},
            {"selection_revision", 0},
            {"revision", 3},
            {"order_version", 2},
            {"prepared_token", kOperation},
            {"source_content_sha256", std::string(64, 'a')},
            {"target_content_sha256", std::string(64, 'b')},
            {"restored_block_ids", json::array()}};
  }
};

TEST_F(EditorHostRewriteTest, TheOwnerTakesAnUndoOfItsRewrite) {
  harness_.open();
  auto owner = std::make_shared<ScriptedRewriteCoordinator>(true, kOperation, false);
  // Owners are found by candidate id, so the key must be the candidate the request names.
  state().rewriteHistoryOwners[kCandidate] = owner;
  post("REWRITE_HISTORY_REQUEST", request());
  EXPECT_FALSE(stopped());
  ASSERT_EQ(owner->identities.size(), 1u);
  const Binding& binding = *host().binding();
  // The identity joins fields of the request with the session, handle and nonce of the host's
  // binding. Token, direction, note revision and digests are not part of it.
  EXPECT_EQ(owner->identities[0], json({{"operation_id", kOperation},
                                        {"local_revision", 0},
                                        {"selection_revision", 0},
                                        {"candidate_version", 1},
                                        {"session_id", binding.sessionID()},
                                        {"document_handle", binding.handle()},
                                        {"nonce", binding.nonce()},
                                        {"candidate_id", kCandidate}}));
  // The host holds the very identity it offered the owner, and keeps the prepared token beside it.
  EXPECT_EQ(state().rewriteIdentity, owner->identities[0]);
  EXPECT_EQ(state().rewritePreparedToken, kOperation);
  EXPECT_EQ(state().activeRewriteHistory, owner);
}

// A request the host does not take — no owner for its rewrite, another
// revision, a second one while the first stands — is answered by asking
// the page to give back the input it holds for it; the editor fails only
// when the page keeps it held.
TEST_F(EditorHostRewriteTest, ARequestTheHostDoesNotTakeIsGivenBack) {
  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> setup;
    std::int64_t local;
    bool released;
  };
  // The owner would accept, so in the cases that use it the refusal comes from the host and not
  // from the owner.
  const auto owned = [](EditorHostState& s) {
    s.rewriteHistoryOwners[kCandidate] =
        std::make_shared<ScriptedRewriteCoordinator>(true, kOperation, false);
  };
  const std::vector<Case> cases = {
      {"a rewrite no one owns", [](EditorHostState&) {}, 0, true},
      {"another revision", owned, 1, true},  // the draft is at 0
      {"a rewrite already held",
       [owned](EditorHostState& s) {
         owned(s);
         // An identity with another operation id stands for a rewrite already under way.
         s.rewriteIdentity = json{{"operation_id", kToken}};
       },
       0, true},
      {"the page keeps it held", [](EditorHostState&) {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made again on the fixture's harness, so that post(), state() and stopped() act on the new
    // host of each case.
    harness_.make();
    harness_.open();
    harness_.statuses.clear();
    c.setup(state());
    post("REWRITE_HISTORY_REQUEST", request(c.local));
    // The page is asked asynchronously; the call is visible only after the queued work has run.
    harness_.executor.runUntilIdle();
    EXPECT_FALSE(stopped()) << "failed before the page was asked";
    const auto asked = harness_.callWith("norvaleNoteRewriteRelease");
    ASSERT_TRUE(asked);
    // A reference into the list of pending calls, so it is compared before the call is answered
    // below.
    const json& given = harness_.view()->pendingPageCalls()[*asked].call.arguments["request"];
    const Binding& binding = *host().binding();
    EXPECT_EQ(given, (json{{"identity",
                            {{"operation_id", kOperation},
                             {"local_revision", c.local},
                             {"selection_revision", 0},
                             {"candidate_version", 1},
                             {"session_id", binding.sessionID()},
                             {"document_handle", binding.handle()},
                             {"nonce", binding.nonce()},
                             {"candidate_id", kCandidate}}},
                           {"prepared_token", kOperation},
                           {"reason", "CANCELED_BEFORE_DISPATCH"}}));
    // The answer repeats the operation, the token and the local revision of the request. Only
    // released varies, and it alone decides whether the host goes on or stops.
    harness_.view()->answerPageCallForTesting(*asked, {{"released", c.released},
                                                       {"operation_id", kOperation},
                                                       {"prepared_token", kOperation},
                                                       {"local_revision", c.local},
                                                       {"composing", false},
                                                       {"ordinary_blocked", false}});
    harness_.executor.runUntilIdle();
    EXPECT_EQ(stopped(), !c.released);
    if (c.released)
      EXPECT_EQ(lastStatus(),
                "編集履歴の操作を受け付けられませんでした。本文と履歴を保持しています。");
  }
}

// The owner declines the request but supplies a recovery, which becomes the active one. Control
// returns to the owner only when the recovery reports its release and no rewrite identity is held
// any more.
TEST_F(EditorHostRewriteTest, AnUndoTheOwnerCannotTakeGoesToARecoveryThatHandsBack) {
  std::function<void()> released;
  std::shared_ptr<ScriptedRewriteCoordinator> recovery;
  harness_.open();
  auto owner = std::make_shared<ScriptedRewriteCoordinator>(false, kOperation, false);
  // Keeps both the callback and the recovery, so the test can release it later and compare it with
  // what the host made active.
  owner->recover = [&](std::function<void()> done) {
    released = std::move(done);
    recovery = std::make_shared<ScriptedRewriteCoordinator>(false, kOperation, true);
    return recovery;
  };
  state().rewriteHistoryOwners[kCandidate] = owner;
  std::vector<std::shared_ptr<NoteRewriteCoordinator>> attention;
  host().onRewriteHistoryAttention = [&](const std::shared_ptr<NoteRewriteCoordinator>& c) {
    attention.push_back(c);
  };
  post("REWRITE_HISTORY_REQUEST", request());
  EXPECT_FALSE(stopped());
  ASSERT_TRUE(recovery);
  // The owner makes it for the identity the host holds, on this host.
  ASSERT_EQ(owner->recoveryIdentities.size(), 1u);
  EXPECT_EQ(owner->recoveryIdentities[0], state().rewriteIdentity);
  EXPECT_EQ(owner->recoveryEditors[0], host().rewriteEditor());
  EXPECT_EQ(state().activeRewriteHistory, recovery);
  // Told once for the recovery here, and a second time when the owner is active again.
  ASSERT_EQ(attention.size(), 1u);
  EXPECT_EQ(attention[0], recovery);

  // The recovery lets go once the rewrite feature cleared the identity.
  ASSERT_TRUE(released);
  // The callback must bear being called more than once: this first call comes too early and
  // changes nothing, the one after the reset takes effect.
  released();
  EXPECT_EQ(state().activeRewriteHistory, recovery) << "the identity still stands";
  state().rewriteIdentity.reset();
  released();
  EXPECT_EQ(state().activeRewriteHistory, owner);
  ASSERT_EQ(attention.size(), 2u);
  EXPECT_EQ(attention[1], owner);
  EXPECT_EQ(lastStatus(), "編集履歴の操作を受け付けられませんでした。本文と履歴を保持しています。");
}

// The same receipt is posted with a wrong token, with a wrong candidate version and at last
// correctly. The first two must leave the waiter in place, or the right receipt would find nobody
// waiting.
TEST_F(EditorHostRewriteTest, AReceiptCompletesOnlyTheWaiterItMatches) {
  harness_.open();
  state().rewriteIdentity = json({{"operation_id", kOperation},
                                  {"local_revision", 0},
                                  {"selection_revision", 0},
                                  {"candidate_version", 1},
                                  {"candidate_id", kCandidate}});
  // The token the receipt must repeat. The first receipt carries kOtherToken instead.
  state().rewritePreparedToken = kToken;
  std::vector<std::optional<json>> completed;
  // Waits for the receipt of one transfer at the committed stage. The completions are collected in
  // a list, so a second call would be noticed.
  state().rewriteReceiptWaiter = EditorHostState::RewriteReceiptWaiter{
      kEditTransfer, RewriteTransferStage::committed,
      [&](std::optional<json> value) { completed.push_back(value); }};
  // Revision 5 and order version 3 are also what the receipt reports; the note is held here until
  // the page confirms it.
  state().rewriteExpectedNote = EditorHostHarnessForTesting::note(5, 3);
  json receipt = {{"operation_id", kOperation}, {"candidate_id", kCandidate},
                  {"candidate_version", 1},     {"transfer_id", kEditTransfer},
                  {"disposition", "APPLIED"},   {"prepared_token", kOtherToken},
                  {"local_revision", 0},        {"revision", 5},
                  {"order_version", 3}};
  // Another token than the one recorded: ignored, the waiter stays parked.
  post("REWRITE_RECEIPT", receipt);
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(state().rewriteReceiptWaiter);
  // Carries the right token, so that the candidate version is the only thing wrong with it.
  json wrongVersion = receipt;
  wrongVersion["candidate_version"] = 2;
  wrongVersion["prepared_token"] = kToken;
  post("REWRITE_RECEIPT", wrongVersion);
  EXPECT_TRUE(completed.empty());

  receipt["prepared_token"] = kToken;
  post("REWRITE_RECEIPT", receipt);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0], receipt);
  // The waiter is gone after its completion, so a repeated receipt cannot complete it again.
  EXPECT_FALSE(state().rewriteReceiptWaiter);
  EXPECT_EQ((*state().note)["revision"], 5) << "the expected note is now the bound one";
  EXPECT_FALSE(stopped());
}

}  // namespace
}  // namespace norvale
