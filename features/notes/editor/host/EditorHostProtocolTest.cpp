/*
 * Posts frames to an EditorHost as its page would and checks what comes back: acknowledgements,
 * ERROR and other frames, failure codes, status text and host state. A post goes through
 * receiveScriptMessage, which checks the view, the session, the page URL and the envelope, sends
 * the ACK and then calls dispatch. A missing ACK therefore means the frame was stopped by or
 * before admission, while an ACK followed by a stopped host means dispatch refused it. Set-up
 * order matters: make, bind and load, READY, then the applied snapshot. After make(), open() does
 * the rest and uses frame numbers 1 and 2.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorNoteImages.h"
#include "platform/web/WebView.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kProtocolBlock[] = "5f0f3a3e-0c63-4c2f-9a57-1d6b0b9f2a11";
constexpr char kProtocolTransfer[] = "7d9f2a4c-1b2e-4c3d-8e4f-5a6b7c8d9e0f";
// The codes a SNAPSHOT_REJECTED payload carries in these tests: this one unless a case says
// otherwise, the next one where the page names a saved edit.
constexpr char kRemoteUnmerged[] = "NOTE_REMOTE_RECONCILIATION_FAILED";
constexpr char kSaveUnreconciled[] = "NOTE_SAVE_RECONCILIATION_FAILED";

// A collapsed selection at the start of one block: anchor and focus are the same point. Only the
// local revision varies, the part the host still reads after a terminal remote failure.
json selection(std::int64_t local) {
  json point = {{"block_id", kProtocolBlock}, {"offset", 0}};
  return {{"local_revision", local}, {"anchor", point}, {"focus", point}};
}

// Image work as the image feature would take it: records what it was handed.
class RecordingNoteImages final : public EditorNoteImages {
 public:
  // One call as it arrived. The payload is left out, since the tests check the routing, the
  // message id and the duplicate flag.
  struct Handed {
    std::string kind;
    std::string messageID;
    bool duplicate;
  };
  URLSchemeRegistration scheme() override {
    // Only the scheme's name is checked; the handler answers each request with nothing.
    return {"norvale-jp-note-image", [](const SchemeRequest&) { return std::nullopt; }};
  }
  void receive(const std::string& messageID, const json&, bool duplicate) override {
    handed.push_back({"request", messageID, duplicate});
    // Thrown after the call is recorded, so a test can tell a request that reached the feature and
    // failed from one that never got there.
    if (throwOnReceive) throw std::runtime_error("invalid image request");
  }
  void receiveCommand(const std::string& messageID, const json&, bool duplicate) override {
    handed.push_back({"command", messageID, duplicate});
  }
  bool authoringBusy() const override { return false; }
  void refresh() override { ++refreshes; }
  void retire(bool) override {}
  void reset() override {}

  std::vector<Handed> handed;
  bool throwOnReceive = false;
  int refreshes = 0;
};

class EditorHostProtocolTest : public ::testing::Test {
 protected:
  // Makes the host but binds nothing, so each test picks the point at which the page loads. A test
  // that builds a harness of its own has to call make() itself.
  EditorHostProtocolTest() { harness_.make(); }

  EditorHost& host() { return *harness_.host; }
  EditorHostState& state() { return harness_.state(); }
  std::size_t errors() const { return harness_.sent("ERROR").size(); }

  EditorHostHarnessForTesting harness_;
};

// Admission marks the second, identical post as a duplicate. It is acknowledged again, but
// dispatch returns before the READY handler, so one snapshot starts rather than two.
TEST_F(EditorHostProtocolTest, AcknowledgesEveryAdmittedFrameAndHandlesARepeatOnce) {
  harness_.bindAndLoad();
  const std::string ready =
      harness_.frame(1, "READY", {{"editor_build", "test"}, {"supported_version", 1}});
  ASSERT_TRUE(harness_.post(ready));
  ASSERT_TRUE(harness_.post(ready));
  using Ack = std::pair<std::int64_t, std::string>;
  EXPECT_EQ(harness_.acks(), (std::vector<Ack>{{1, "RECEIVED"}, {1, "DUPLICATE"}}));
  EXPECT_EQ(harness_.sent("SNAPSHOT_BEGIN").size(), 1u) << "READY is handled once";
  EXPECT_FALSE(host().stopped());
  // Each acknowledgement precedes what handling the frame sent.
  auto frames = harness_.sentFrames();
  ASSERT_GE(frames.size(), 2u);
  // receiveScriptMessage sends the ACK before it calls dispatch, so the ACK comes ahead of the
  // snapshot frames READY sets off.
  EXPECT_EQ(frames[0]["type"], "ACK");
}

// Each case breaks one rule of admission, which comes before the ACK. The refused frame thus adds
// nothing to the acknowledgements and stops the host through fail().
TEST_F(EditorHostProtocolTest, RefusesAChangedRepeatAGapAndAFirstFrameOtherThanReady) {
  struct Case {
    const char* name;
    std::function<void(EditorHostHarnessForTesting&)> post;
    // The middle part is the stage the host had reached: NAVIGATION_FINISHED while no READY was
    // taken, READY afterwards. It changes together with `acknowledged`, 0 in the first stage and 1
    // in the second.
    const char* code;
    std::size_t acknowledged;  // frames admitted before the refused one
  };
  const Case cases[] = {
      {"first frame not READY",
       [](EditorHostHarnessForTesting& h) { h.post(h.frame(1, "SELECTION", selection(1))); },
       "EDITOR.NAVIGATION_FINISHED.BRIDGE_FAILED", 0},
      {"a gap in the numbering",
       [](EditorHostHarnessForTesting& h) {
         h.postReady();
         // READY took number 1, so 3 skips 2. The payload names the snapshot really outstanding,
         // which leaves the number as the reason for the refusal.
         h.post(h.frame(
             3, "SNAPSHOT_APPLIED",
             {{"transfer_id", h.lastSnapshotTransfer()}, {"revision", 3}, {"order_version", 2}}));
       },
       "EDITOR.READY.BRIDGE_FAILED", 1},
      {"an earlier number with other text",
       [](EditorHostHarnessForTesting& h) {
         h.postReady();
         // Number 1 again, but with another editor_build. A repeat counts as a duplicate only when
         // its text is the same; this one is refused instead of being answered with DUPLICATE.
         h.post(h.frame(1, "READY", {{"editor_build", "other"}, {"supported_version", 1}}));
       },
       "EDITOR.READY.BRIDGE_FAILED", 1},
      {"another binding's nonce",
       [](EditorHostHarnessForTesting& h) {
         json frame =
             json::parse(h.frame(1, "READY", {{"editor_build", "test"}, {"supported_version", 1}}));
         frame["nonce"] = std::string(64, '0');
         h.post(frame.dump());
       },
       "EDITOR.NAVIGATION_FINISHED.BRIDGE_FAILED", 0},
      {"not JSON", [](EditorHostHarnessForTesting& h) { h.post("{\"protocol_version\":1"); },
       "EDITOR.NAVIGATION_FINISHED.BRIDGE_FAILED", 0},
  };
  for (const Case& c : cases) {
    // A refused frame ends the session, so each case needs a fresh host.
    EditorHostHarnessForTesting harness;
    harness.make();
    harness.bindAndLoad();
    c.post(harness);
    EXPECT_EQ(harness.host->initializationFailureCode(), c.code) << c.name;
    EXPECT_EQ(harness.acks().size(), c.acknowledged)
        << c.name << ": a refused frame is never acknowledged";
  }
}

TEST_F(EditorHostProtocolTest, RefusesMessagesBeforeThePageLoaded) {
  host().bind(EditorHostHarnessForTesting::note(), false, false);
  // The page's URL is committed but the load has not finished, so `loaded` is still unset.
  // receiveScriptMessage fails on that before it looks at the URL or the envelope, hence the
  // STARTING stage and no acknowledgement.
  harness_.view()->commitLoadForTesting(EditorHost::kPageURL);
  harness_.postReady();
  EXPECT_EQ(host().initializationFailureCode(), "EDITOR.STARTING.BRIDGE_FAILED");
  EXPECT_TRUE(harness_.acks().empty());
}

TEST_F(EditorHostProtocolTest, RefusesAMessageFromAnyOtherPageURL) {
  harness_.open();
  // frame() takes its number from the caller, so pageSeq is advanced by hand here. The last check
  // compares the newest acknowledgement with that same number.
  const std::string text = harness_.frame(++harness_.pageSeq, "SELECTION", selection(1));
  // A query after the right path, a blank page and an empty URL. The frame itself is good, number
  // 3 following the two open() used, so the URL alone decides.
  for (const char* url : {"norvale-jp-editor://bundle/index.html?x", "about:blank", ""}) {
    EditorHostHarnessForTesting harness;
    harness.make();
    harness.open();
    // Counted after open(), whose own frames were acknowledged, so an unchanged count shows the
    // URL was checked before admission.
    auto acks = harness.acks().size();
    harness.host->receiveScriptMessage(
        harness.state().webIdentity,
        ScriptMessage{harness.frame(3, "SELECTION", selection(1)), url});
    EXPECT_TRUE(harness.host->stopped()) << url;
    EXPECT_EQ(harness.acks().size(), acks) << url;
  }
  // The same frame from the page itself is admitted.
  host().receiveScriptMessage(state().webIdentity, ScriptMessage{text, EditorHost::kPageURL});
  EXPECT_FALSE(host().stopped());
  EXPECT_EQ(harness_.acks().back().first, harness_.pageSeq);
}

// Both kinds of message are dropped silently: no acknowledgement, no ERROR and no change of state.
// Failing on a late message from the old view would stop the session that replaced it.
TEST_F(EditorHostProtocolTest, IgnoresMessagesOfAReplacedWebViewAndOfAStoppedSession) {
  harness_.open();
  // Read before the second bindAndLoad, which gives the new web view another identity. Passing the
  // old number afterwards makes the frame look like one from the replaced view.
  const std::uint64_t oldView = state().webIdentity;
  const std::string stale = harness_.frame(3, "SELECTION", selection(1));
  harness_.bindAndLoad(EditorHostHarnessForTesting::note(4, 2));
  auto acks = harness_.acks().size();
  host().receiveScriptMessage(oldView, ScriptMessage{stale, EditorHost::kPageURL});
  EXPECT_FALSE(host().stopped());
  EXPECT_EQ(harness_.acks().size(), acks);
  EXPECT_EQ(errors(), 0u);

  harness_.postReady();
  harness_.applyLastSnapshot(4, 2);
  host().fail();
  acks = harness_.acks().size();
  // Both counts are taken after fail(), so whatever failing sends is not mistaken for an answer to
  // the late frame.
  auto sentErrors = errors();
  harness_.postNext("SELECTION", selection(1));
  EXPECT_EQ(harness_.acks().size(), acks);
  EXPECT_EQ(errors(), sentErrors);
}

TEST_F(EditorHostProtocolTest, RefusesThe241stFramePostedAtOnce) {
  harness_.open();  // READY and SNAPSHOT_APPLIED took two of the 240
  // The executor's clock is not advanced, so nothing refills: 2 frames from open() and 238 here
  // spend exactly 240. The next one is refused in admission, which is why the acknowledgements
  // stay at 240 while one ERROR goes out.
  for (int index = 0; index < 238; ++index) harness_.postNext("SELECTION", selection(1));
  EXPECT_FALSE(host().stopped());
  EXPECT_EQ(harness_.acks().size(), 240u);
  harness_.postNext("SELECTION", selection(1));
  EXPECT_TRUE(host().stopped());
  EXPECT_EQ(harness_.acks().size(), 240u);
  EXPECT_EQ(errors(), 1u);
}

TEST_F(EditorHostProtocolTest, TheBudgetRefillsAt120FramesASecond) {
  harness_.open();
  for (int index = 0; index < 238; ++index) harness_.postNext("SELECTION", selection(1));
  // The budget is empty at this point, so what follows measures the refill alone: half a second at
  // 120 frames a second gives 60. The 61st frame stops the host.
  harness_.executor.advance(std::chrono::milliseconds(500));
  for (int index = 0; index < 60; ++index) harness_.postNext("SELECTION", selection(1));
  EXPECT_FALSE(host().stopped());
  harness_.postNext("SELECTION", selection(1));
  EXPECT_TRUE(host().stopped());
}

TEST_F(EditorHostProtocolTest, FramesBeyondReadyWaitForTheFirstSnapshot) {
  harness_.bindAndLoad();
  harness_.postReady();
  // READY has been handled but its snapshot is not yet applied, so dispatch refuses at its `ready`
  // and `applied` gate.
  harness_.postNext("SELECTION", selection(1));
  EXPECT_EQ(host().initializationFailureCode(), "EDITOR.READY.BRIDGE_FAILED");
  // It was admitted (and acknowledged) before the gate refused it.
  EXPECT_EQ(harness_.acks().size(), 2u);
}

TEST_F(EditorHostProtocolTest, AHandlerErrorIsAProtocolFailure) {
  harness_.open();
  // One chunk announced, but the page says 513.
  harness_.postNext("EDIT_BEGIN", {{"transfer_id", kProtocolTransfer},
                                   {"bytes", 10},
                                   {"sha256", std::string(64, 'a')},
                                   {"chunks", 512}});
  ASSERT_FALSE(host().stopped());
  harness_.postNext("EDIT_CHUNK",
                    {{"transfer_id", kProtocolTransfer}, {"index", 1}, {"base64", "AAAA"}});
  EXPECT_TRUE(host().stopped());
  EXPECT_EQ(harness_.statuses.back(), "接続検証に失敗・原稿保持");
}

// A page that could not read a transfer (its start broke the rules, or frames
// were lost) names it by id with its own base numbers, not the note's.
json unreadRejection(const std::string& transfer, const char* code = kRemoteUnmerged) {
  return {{"transfer_id", transfer}, {"revision", 3}, {"order_version", 2}, {"code", code}};
}

// A rejection that names the outstanding transfer is taken even though its revision numbers differ
// from the note's. What follows depends on what the snapshot carried: a server copy ends in a
// terminal remote failure that keeps the copy, while a first snapshot or a saved edit fails the
// host.
TEST_F(EditorHostProtocolTest, ARejectionNamingTheCurrentTransferEndsItAtOnce) {
  constexpr char kEditID[] = "00000000-0000-4000-8000-00000000e036";
  struct Case {
    const char* name;
    std::function<void(EditorHostHarnessForTesting&)> send;  // leaves one transfer outstanding
    std::function<json(EditorHostHarnessForTesting&)> rejection;
    std::function<void(EditorHostHarnessForTesting&)> check;
  };
  const Case cases[] = {
      {"the first snapshot",
       [](EditorHostHarnessForTesting& h) {
         h.bindAndLoad(EditorHostHarnessForTesting::note(5, 4));
         h.postReady();
       },
       [](EditorHostHarnessForTesting& h) {
         // No note shown yet: the page sends zeros.
         json payload = unreadRejection(h.lastSnapshotTransfer());
         // The note was bound with 5 and 4, so these zeros match nothing; the transfer id is
         // enough.
         payload.update({{"revision", 0}, {"order_version", 0}});
         return payload;
       },
       [](EditorHostHarnessForTesting& h) {
         EXPECT_EQ(h.host->initializationFailureCode(), "EDITOR.READY.BRIDGE_FAILED");
       }},
      {"a server copy",
       [](EditorHostHarnessForTesting& h) {
         h.open();
         h.host->remote(EditorHostHarnessForTesting::note(4, 2));
       },
       [](EditorHostHarnessForTesting& h) { return unreadRejection(h.lastSnapshotTransfer()); },
       [](EditorHostHarnessForTesting& h) {
         auto& s = h.state();
         ASSERT_TRUE(s.remoteFailureTerminal);
         EXPECT_TRUE(s.remoteFailureTerminal->nativeProtocolFailure);
         EXPECT_FALSE(s.outstandingSnapshot);
         ASSERT_TRUE(s.pendingRemote) << "the copy is kept for a later session";
         // The status shows BAD_FRAME, not the code the page sent in its rejection.
         EXPECT_EQ(h.statuses.back(),
                   "本文との通信の検証に失敗しました。原稿を保持し、編集を停止しています。"
                   "現在の原稿を確認してから、本文を明示的に開き直してください。（確認コード: "
                   "BAD_FRAME）");
       }},
      {"a saved edit, named with its own numbers",
       [&](EditorHostHarnessForTesting& h) {
         h.open();
         h.host->committed(EditorHostHarnessForTesting::note(4, 3), kEditID, 7,
                           h.host->binding()->sessionID());
       },
       [&](EditorHostHarnessForTesting& h) {
         json payload = unreadRejection(h.lastSnapshotTransfer(), kSaveUnreconciled);
         // The same edit id and local revision 7 that committed() was given, so the rejection
         // matches the save in each member it names.
         payload.update({{"edit_id", kEditID}, {"submitted_local_revision", 7}});
         return payload;
       },
       [](EditorHostHarnessForTesting& h) {
         EXPECT_TRUE(h.host->stopped());
         EXPECT_EQ(h.statuses.back(), "接続検証に失敗・原稿保持");
       }},
      {"a saved edit, named by transfer alone",
       [&](EditorHostHarnessForTesting& h) {
         h.open();
         h.host->committed(EditorHostHarnessForTesting::note(4, 3), kEditID, 7,
                           h.host->binding()->sessionID());
       },
       [](EditorHostHarnessForTesting& h) { return unreadRejection(h.lastSnapshotTransfer()); },
       [](EditorHostHarnessForTesting& h) {
         // The payload has no edit id or local revision and carries the remote code, yet the save
         // still ends: members left out do not count as a mismatch.
         EXPECT_TRUE(h.host->stopped());
         EXPECT_EQ(h.statuses.back(), "接続検証に失敗・原稿保持");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorHostHarnessForTesting harness;
    harness.make();
    c.send(harness);
    // Without an outstanding transfer the rejection would have nothing to end, and the checks
    // below would prove nothing.
    ASSERT_TRUE(harness.state().outstandingSnapshot);
    const std::size_t errorsBefore = harness.sent("ERROR").size();
    harness.postNext("SNAPSHOT_REJECTED", c.rejection(harness));
    // At once: no time passes, no deadline fires.
    EXPECT_EQ(harness.sent("ERROR").size(), errorsBefore + 1) << "the page is told to stop";
    c.check(harness);
  }
}

TEST_F(EditorHostProtocolTest, ARejectionOfAnotherTransferLeavesTheCurrentOneWaiting) {
  harness_.open();
  const std::string first = harness_.lastSnapshotTransfer();
  // The second argument is the edit's id, so kProtocolTransfer serves as an edit id in this test.
  // The snapshot's own transfer id is read back below.
  host().committed(EditorHostHarnessForTesting::note(4, 3), kProtocolTransfer, 7,
                   host().binding()->sessionID());
  const std::string current = harness_.lastSnapshotTransfer();
  ASSERT_NE(first, current);
  // These two payloads name the current transfer but one wrong detail each: another edit id, or
  // local revision 6 where 7 was committed. When a rejection names an edit, the transfer id alone
  // does not carry it.
  json otherEdit = unreadRejection(current, kSaveUnreconciled);
  otherEdit.update({{"edit_id", kProtocolBlock}, {"submitted_local_revision", 7}});
  json otherLocal = unreadRejection(current, kSaveUnreconciled);
  otherLocal.update({{"edit_id", kProtocolTransfer}, {"submitted_local_revision", 6}});
  const struct {
    const char* name;
    json payload;
  } cases[] = {
      {"the transfer before", unreadRejection(first)},
      {"a transfer never sent", unreadRejection("0b5e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d")},
      {"another edit", otherEdit},
      {"another local revision", otherLocal},
  };
  // All cases share one host, since none may end the transfer. After each, the same snapshot is
  // outstanding and the save still busy.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness_.postNext("SNAPSHOT_REJECTED", c.payload);
    EXPECT_FALSE(host().stopped());
    EXPECT_EQ(errors(), 0u);
    ASSERT_TRUE(state().outstandingSnapshot);
    EXPECT_EQ(state().outstandingSnapshot->id, current);
    EXPECT_TRUE(state().saveBusy);
  }
}

TEST_F(EditorHostProtocolTest, AfterATerminalRemoteFailureOnlySelectionStillCounts) {
  harness_.open();
  // Set directly, to test the gate in dispatch without first playing out a failed server copy.
  state().remoteFailureTerminal = EditorHostState::RemoteFailureTerminal{};
  auto frames = harness_.sentFrames().size();
  harness_.postNext("EDIT_BEGIN", {{"transfer_id", kProtocolTransfer},
                                   {"bytes", 10},
                                   {"sha256", std::string(64, 'a')},
                                   {"chunks", 1}});
  // The frame was acknowledged, as that happens before dispatch, but it never reached the edit
  // handler, so no transfer began.
  EXPECT_FALSE(state().transfer);
  EXPECT_FALSE(host().stopped());
  auto after = harness_.sentFrames();
  ASSERT_EQ(after.size(), frames + 1) << "only the acknowledgement";
  EXPECT_EQ(after.back()["type"], "ACK");
  harness_.postNext("SELECTION", selection(9));
  // Past the gate dispatch still passes a selection's local revision to the draft state, so the
  // host goes on knowing how far the page's draft has moved.
  EXPECT_EQ(host().latestDraftRevision(), 9);
  harness_.postNext("COMPOSITION", {{"state", "END"}, {"composition_id", "none"}});
  EXPECT_FALSE(host().stopped()) << "ignored, not refused";
}

// A refused command is answered with a COMMAND_RESULT and the session goes on, unlike a refused
// frame, which stops the host.
TEST_F(EditorHostProtocolTest, WithoutTheImageFeatureImageCommandsAreRefusedLikeOtherCommands) {
  harness_.open();
  harness_.postNext(
      "COMMAND", {{"name", "REQUEST_IMAGE_PASTE"}, {"selection_revision", 1}, {"href", nullptr}});
  auto results = harness_.sent("COMMAND_RESULT");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["payload"]["status"], "REJECTED");
  EXPECT_EQ(results[0]["payload"]["name"], "REQUEST_IMAGE_PASTE");
  EXPECT_FALSE(host().stopped());
}

// Unlike an image command, a request has no fallback handler: with noteImages unset, dispatch
// fails the host without reading the payload.
TEST_F(EditorHostProtocolTest, WithoutTheImageFeatureAnImageRequestIsAProtocolFailure) {
  harness_.open();
  harness_.postNext("NOTE_IMAGE_REQUEST", {{"action", "PREVIEW"},
                                           {"block_id", kProtocolBlock},
                                           {"note_revision", 3},
                                           {"local_revision", 0},
                                           {"expected_preview_token", nullptr}});
  EXPECT_TRUE(host().stopped());
}

TEST_F(EditorHostProtocolTest, HandsImageFramesToTheImageFeatureDuplicatesIncluded) {
  auto images = std::make_shared<RecordingNoteImages>();
  // Set before bindAndLoad, because the web view made there takes the image scheme into its
  // configuration.
  state().noteImages = images;
  harness_.bindAndLoad();
  // The note image scheme is registered in the session's web view.
  const auto& schemes = harness_.view()->configuration().schemes;
  ASSERT_EQ(schemes.size(), 2u);
  EXPECT_EQ(schemes[1].scheme, "norvale-jp-note-image");
  harness_.postReady();
  // Image frames pass before the first snapshot is applied.
  const std::string command = harness_.frame(
      2, "COMMAND",
      {{"name", "REQUEST_IMAGE_IMPORT"}, {"selection_revision", 0}, {"href", nullptr}},
      "0a1b2c3d-0000-4000-8000-000000000001");
  harness_.post(command);
  // Dispatch hands over image frames before its general return on duplicates, so the feature sees
  // the repeat, flagged, and decides for itself what to do with it.
  harness_.post(command);
  ASSERT_EQ(images->handed.size(), 2u);
  EXPECT_EQ(images->handed[0].kind, "command");
  EXPECT_EQ(images->handed[0].messageID, "0a1b2c3d-0000-4000-8000-000000000001");
  EXPECT_FALSE(images->handed[0].duplicate);
  EXPECT_TRUE(images->handed[1].duplicate);
  EXPECT_FALSE(host().stopped());

  // A request the image feature finds invalid is refused.
  images->throwOnReceive = true;
  harness_.post(harness_.frame(3, "NOTE_IMAGE_REQUEST",
                               {{"action", "PREVIEW"},
                                {"block_id", kProtocolBlock},
                                {"note_revision", 3},
                                {"local_revision", 0},
                                {"expected_preview_token", nullptr}}));
  // The third entry shows the request was delivered before the throw. receiveScriptMessage catches
  // the exception and calls fail(), and the stage is still READY because no snapshot was applied.
  ASSERT_EQ(images->handed.size(), 3u);
  EXPECT_EQ(images->handed[2].kind, "request");
  EXPECT_EQ(host().initializationFailureCode(), "EDITOR.READY.BRIDGE_FAILED");
}

}  // namespace
}  // namespace norvale
