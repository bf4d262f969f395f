/*
 * Checks how a recording coordinator pages a meeting's transcript, admits live rows, reports
 * refused reads and saves corrections. The fixture gives the service double 300 utterances and
 * builds a coordinator whose published states are collected in published_. A test changes the
 * service's transcript, cursors or replies, sends a command, runs the loop until the load has
 * ended, and compares the shown rows with the requests the service recorded. Utterance n has a
 * fixed id, so expected rows can be named by position. Expected numbers follow from pages of 40
 * rows and a window of at most 200 rows and 524,288 bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorTestFixture.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/recording/transcripts/TranscriptCorrectionCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/TranscriptRoutes.h"

namespace norvale {
namespace pagingtest {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::TranscriptStore;

// The coordinator's transcript paging through a real session client over
// libsoup against the service double's transcript, on a private main
// context iterated by the test.
class TranscriptPagingTest : public coordinator_test_fixture::CoordinatorFixture {
 public:
  // The routes, the meeting and the transcript are in place before make(), so the first read
  // already finds 300 rows at revision 5. A test that needs another transcript calls setTranscript
  // again before present().
  TranscriptPagingTest() {
    transcripts_ = servicedouble::installTranscriptRoutes(double_.service(), accounts_);
    meeting_ = addMeeting();
    transcripts_->setTranscript(meeting_, 5, TranscriptStore::utterances(0, 300));
    make();
  }
  // The published callback captures this and uses validatePublished_. The base class holds the
  // coordinator and would release it only after this class's members are gone, so it is released
  // here first.
  ~TranscriptPagingTest() override { coordinator_.reset(); }

  // A new coordinator for the meeting; the previous one ends first.
  void make() {
    if (coordinator_) coordinator_->invalidate();
    // Cleared after the old coordinator is invalidated, so that a state it publishes while ending
    // does not count as one of the new coordinator's.
    published_.clear();
    NativeAudioFlowCoordinator::Environment environment = this->environment();
    environment.initialAccess.transcript = environment.initialAccess.playback = true;
    environment.initialAccess.editTranscript = mayCorrect_;
    // The clocks are constants, so nothing computed from them changes with the time a test takes.
    environment.nowNS = [] { return std::uint64_t{1}; };
    environment.leaseNowNS = [] { return std::uint64_t{1}; };
    environment.nowDate = [] { return 1000.0; };
    environment.spoolNow = [] { return 1000.0; };
    coordinator_ = std::make_unique<NativeAudioFlowCoordinator>(std::move(environment));
    installNote().published = [this](const json& state) {
      if (validatePublished_) EXPECT_NO_THROW(validateAudioPanelState(state)) << state.dump();
      published_.push_back(state);
    };
  }

  // Runs a page command and waits until its load has ended.
  void page(const std::string& action) {
    command(action);
    // A fatal assertion in a helper returns from the helper and not from the test, so a timeout
    // here is recorded as a failure while the test body goes on.
    ASSERT_TRUE(waitFor([&] { return !coordinator_->transcriptLoading(); }));
  }
  // The refresh is a coroutine and not a command, so it is spawned directly. The loop is drained
  // before the wait because a load that has not begun looks the same to transcriptLoading() as one
  // that has ended.
  void present() {
    scope_.spawn(coordinator_->refreshTranscriptTailForPresentation());
    loop_.drain(10);
    ASSERT_TRUE(waitFor([&] { return !coordinator_->transcriptLoading(); }));
  }
  // Refused reads are included, so a test can count requests and address them by index. The suffix
  // leaves out the posts to /transcript-revisions.
  std::vector<servicedouble::RecordedRequest> transcriptReads() {
    std::vector<servicedouble::RecordedRequest> reads;
    for (auto& request : double_.service().requests())
      if (request.path.ends_with("/transcript")) reads.push_back(request);
    return reads;
  }
  // Both lookups use at(), so an index past the shown rows throws and fails the test instead of
  // reading out of range.
  std::string shownID(std::size_t at) const {
    return coordinator_->transcriptRows().at(at).at("id").get<std::string>();
  }
  // The id comes from the generator that fills the store, called without its third argument. Ids
  // made with a third argument can differ, as the 99 in the selection test shows.
  static std::string utteranceID(int n) {
    return TranscriptStore::utterances(n, 1).front().at("id").get<std::string>();
  }
  // Needs at least one publication since make(), which empties published_.
  json lastState() const { return published_.back(); }

  std::shared_ptr<TranscriptStore> transcripts_;
  // Tests that feed in an artificial microphone block turn this off, since the published callback
  // would otherwise run the panel's validator over it.
  bool validatePublished_ = true;
  // Whether the next coordinator starts with the right to correct.
  bool mayCorrect_ = true;
};

// The rows shown are 280 to 299 at the start, 120 to 299 after four steps back, 80 to 279 after a
// fifth, and 120 to 299 again after one step forward. Eviction takes a whole page from the end
// opposite to the one being read.
TEST_F(TranscriptPagingTest, PagesBackAndForthEvictingAtTheFarEnd) {
  present();
  ASSERT_EQ(coordinator_->transcriptRows().size(), 20u);  // 300 rows: the last page holds 20
  EXPECT_EQ(shownID(0), utteranceID(280));
  json state = lastState();
  EXPECT_EQ(state["transcriptCanBack"], true);
  EXPECT_EQ(state["transcriptHasMore"], false);
  EXPECT_EQ(state["transcriptLoadDirection"], nullptr);
  EXPECT_EQ(state["transcript"].size(), 20u);
  // The first read names the latest edge and has no cursor; the page reads that follow are
  // identified by their cursor.
  EXPECT_EQ(
      transcriptReads().back().query,
      (std::map<std::string, std::string>{{"limit", "40"}, {"order", "PART"}, {"edge", "LATEST"}}));

  for (int i = 0; i < 4; ++i) page("TRANSCRIPT_PREVIOUS");
  ASSERT_EQ(coordinator_->transcriptRows().size(), 180u);
  EXPECT_EQ(coordinator_->transcriptWindow().pageCount(), 5u);
  // The middle number of the cursor follows the page: 3 is the page that starts at row 3 * 40 =
  // 120, and 7, further down, is the one that starts at row 280.
  EXPECT_EQ(transcriptReads().back().query.at("cursor"), "c1.3.1");

  // A sixth page passes 200 rows: the newest page goes, and the tail is
  // reachable again.
  page("TRANSCRIPT_PREVIOUS");
  // 180 rows and 40 more make 220, so the 20 rows of the last page are dropped and 200 remain.
  ASSERT_EQ(coordinator_->transcriptRows().size(), 200u);
  EXPECT_EQ(shownID(0), utteranceID(80));
  EXPECT_EQ(shownID(199), utteranceID(279));
  EXPECT_EQ(lastState()["transcriptHasMore"], true);

  page("TRANSCRIPT_NEXT");
  EXPECT_EQ(transcriptReads().back().query.at("cursor"), "c1.7.1");
  // 200 and 20 rows pass the bound again; dropping the 40 oldest, 80 to 119, leaves 180.
  ASSERT_EQ(coordinator_->transcriptRows().size(), 180u);
  EXPECT_EQ(shownID(0), utteranceID(120));
  EXPECT_EQ(shownID(179), utteranceID(299));
  EXPECT_EQ(lastState()["transcriptHasMore"], false);
  EXPECT_EQ(coordinator_->transcriptPlaybackRevision(), 5);

  // Nothing later: a further NEXT sends and publishes nothing.
  const std::size_t reads = transcriptReads().size();
  const std::size_t publications = published_.size();
  command("TRANSCRIPT_NEXT");
  // There is no load to wait for, so the loop is drained for a while to give a wrongly sent
  // request the chance to appear.
  loop_.drain(20);
  EXPECT_EQ(transcriptReads().size(), reads);
  EXPECT_EQ(published_.size(), publications);
}

// A cursor is good only until the nonce is renewed. The coordinator recovers within one command:
// it reads the page around a row it shows, takes the fresh cursor from there and repeats the step.
// It does so once per command, so a refused anchor read ends the load with an error.
TEST_F(TranscriptPagingTest, AStaleCursorReanchorsOnceAndASecondFailureIsShown) {
  present();
  transcripts_->renewCursorNonce();
  page("TRANSCRIPT_PREVIOUS");
  auto reads = transcriptReads();
  // One read comes from present(), the other three from the single TRANSCRIPT_PREVIOUS.
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[1].query.at("cursor"), "c1.6.1");                       // refused as stale
  EXPECT_EQ(reads[2].query.at("anchor_utterance_id"), utteranceID(280));  // re-anchored
  EXPECT_EQ(reads[3].query.at("cursor"), "c1.6.2");                       // extended again
  // Rows 240 to 279 join the 20 already shown.
  EXPECT_EQ(coordinator_->transcriptRows().size(), 60u);
  EXPECT_EQ(coordinator_->transcriptLoadError(), std::nullopt);

  // Stale again, and the anchor read fails too: the rows stay and the
  // panel says so, keeping the direction for a retry.
  transcripts_->renewCursorNonce();
  transcripts_->refuseReads(meeting_, 409, "CURSOR_STALE", 2);
  page("TRANSCRIPT_PREVIOUS");
  // Both scripted refusals are used up, one by the cursor read and one by the anchor read. That
  // makes 4 + 2 reads, with no third attempt.
  EXPECT_EQ(transcriptReads().size(), 6u);
  EXPECT_EQ(coordinator_->transcriptRows().size(), 60u);
  const json state = lastState();
  EXPECT_EQ(state["transcriptLoadDirection"], "PREVIOUS");
  EXPECT_EQ(state["transcriptLoadError"],
            "文字起こしの続きを読み込めませんでした。表示中の発言は保持しています。再試行してくだ"
            "さい。（確認コード: CURSOR_STALE / HTTP 409）");

  // The next load clears both; its cursor is stale too, so it re-reads the
  // page of the first shown row and extends from there.
  page("TRANSCRIPT_PREVIOUS");
  // Index 6 is the stale cursor read, 7 the anchor read and 8 the extension. Anchoring replaces
  // the window with the page that holds row 240, so 240 to 279 and 200 to 239 make 80 rows.
  EXPECT_EQ(transcriptReads()[7].query.at("anchor_utterance_id"), utteranceID(240));
  EXPECT_EQ(coordinator_->transcriptRows().size(), 80u);
  EXPECT_EQ(shownID(0), utteranceID(200));
  EXPECT_EQ(shownID(79), utteranceID(279));
  EXPECT_EQ(lastState()["transcriptHasMore"], true);  // the tail page was left behind
  EXPECT_EQ(lastState()["transcriptLoadError"], nullptr);
  EXPECT_EQ(lastState()["transcriptLoadDirection"], nullptr);
}

// A live row belongs after the newest utterance, but here the window ends at 279 while the service
// has more. The row is therefore not added, the load under way does not change the rows either,
// and the window is marked dirty: the next load goes by an anchor row instead of a kept cursor.
TEST_F(TranscriptPagingTest, ALiveUtteranceDuringALoadKeepsTheRowsAndTheNextLoadReanchors) {
  present();
  for (int i = 0; i < 5; ++i) page("TRANSCRIPT_PREVIOUS");  // rows 80 ... 279, later available
  ASSERT_EQ(coordinator_->transcriptRows().size(), 200u);

  // Sent without page(), so that the load is still open when the live row arrives.
  command("TRANSCRIPT_NEXT");
  TranscriptUtterance live(TranscriptStore::utterances(300, 1, 7).front());
  coordinator_->appendLiveTranscriptUtterance(live);
  ASSERT_TRUE(waitFor([&] { return !coordinator_->transcriptLoading(); }));
  EXPECT_EQ(coordinator_->transcriptRows().size(), 200u);
  EXPECT_EQ(shownID(0), utteranceID(80));
  EXPECT_TRUE(coordinator_->transcriptWindowDirty());

  // Dirty: the next load reads by the row 40 places before the end.
  page("TRANSCRIPT_NEXT");
  const auto reads = transcriptReads();
  // With rows 80 to 279 shown, 40 places before the end is index 160, which is utterance 240. The
  // read after this one extends the window to the tail.
  EXPECT_EQ(reads[reads.size() - 2].query.at("anchor_utterance_id"), utteranceID(240));
  EXPECT_FALSE(coordinator_->transcriptWindowDirty());
  // The live utterance 300 was handed to the coordinator only and never stored in the service, so
  // 299 is the last row a read can bring.
  EXPECT_EQ(shownID(coordinator_->transcriptRows().size() - 1), utteranceID(299));
}

// 30 and 180 rows make 210, so the ten oldest leave and row 10 becomes the first. Live rows push
// out single rows, where a page load drops a whole page.
TEST_F(TranscriptPagingTest, LiveRowsAtTheTailAreHeldToTheWindowBounds) {
  transcripts_->setTranscript(meeting_, 1, TranscriptStore::utterances(0, 30));
  present();
  ASSERT_EQ(coordinator_->transcriptRows().size(), 30u);
  EXPECT_EQ(lastState()["transcriptCanBack"], false);
  for (const json& utterance : TranscriptStore::utterances(30, 180, 9))
    coordinator_->appendLiveTranscriptUtterance(TranscriptUtterance(utterance));
  EXPECT_EQ(coordinator_->transcriptRows().size(), 200u);
  EXPECT_EQ(shownID(0), utteranceID(10));
  EXPECT_TRUE(coordinator_->transcriptWindowDirty());
  // The first read had reached the start of the transcript, but rows have left the front since, so
  // going back is possible again.
  EXPECT_EQ(coordinator_->snapshot()["transcriptCanBack"], true);
  // A repeated id is not shown twice.
  coordinator_->appendLiveTranscriptUtterance(
      TranscriptUtterance(TranscriptStore::utterances(209, 1, 9).front()));
  EXPECT_EQ(coordinator_->transcriptRows().size(), 200u);

  // At the tail with rows shown, presenting again reads nothing.
  const std::size_t reads = transcriptReads().size();
  const std::int64_t generation = coordinator_->transcriptReadGeneration();
  present();
  EXPECT_EQ(transcriptReads().size(), reads);
  // A presentation counts as a new read generation even when it sends no request.
  EXPECT_EQ(coordinator_->transcriptReadGeneration(), generation + 1);
}

TEST_F(TranscriptPagingTest, AdoptionPastThePanelStateBoundChangesNothing) {
  // 1,700,000 bytes of the state are taken already; 40 rows of 10,000
  // bytes of text would carry it past 2,064,384.
  validatePublished_ = false;
  // The padding counts towards the size of the state, so the bound is reached with only one page
  // of transcript: 1,700,000 + 400,000 is 2,100,000 bytes. With the smaller padding further down
  // the sum is about 1,400,000.
  coordinator_->microphoneInputSnapshot = [] { return json{{"pad", std::string(1700000, 'p')}}; };
  std::vector<json> wide = TranscriptStore::utterances(0, 40);
  for (json& utterance : wide) utterance["text"] = std::string(10000, 'w');
  transcripts_->setTranscript(meeting_, 2, wide);
  present();
  EXPECT_TRUE(coordinator_->transcriptRows().empty());
  // The refused page is not kept in the window either, so the window and the shown rows agree.
  EXPECT_FALSE(coordinator_->transcriptWindow().page());
  EXPECT_EQ(coordinator_->transcriptLoadError(),
            "最新の文字起こしを読み込めませんでした。表示中の発言は保持しています。再試行してくだ"
            "さい。（確認コード: TRANSCRIPT_SCROLL_UNAVAILABLE）");
  // The direction stays set after the failure and names the load to repeat.
  EXPECT_EQ(coordinator_->transcriptLoadDirection(), "LATEST");

  // The same rows fit once the rest of the state is smaller; the failed
  // latest read is retried by TRANSCRIPT_LATEST.
  coordinator_->microphoneInputSnapshot = [] { return json{{"pad", std::string(1000000, 'p')}}; };
  command("TRANSCRIPT_LATEST");
  loop_.drain(10);
  ASSERT_TRUE(waitFor([&] { return !coordinator_->transcriptLoading(); }));
  EXPECT_EQ(coordinator_->transcriptRows().size(), 40u);
  EXPECT_EQ(coordinator_->transcriptLoadError(), std::nullopt);
}

// Two snapshots of an unchanged state share the parsed value of a block. Comparing addresses
// proves this, where equal contents would not. A change at the source must still appear in the
// next snapshot.
TEST_F(TranscriptPagingTest, ABlockIsParsedOnceAndShownAgainOnceItChanges) {
  validatePublished_ = false;  // a bare microphone block, not one the picker makes
  json microphone = {{"loaded", false}};
  // Captured by reference, so that the later change to the local value reaches the coordinator.
  coordinator_->microphoneInputSnapshot = [&microphone] { return microphone; };
  present();
  const RecordingPanelSnapshot first = coordinator_->panelSnapshot();
  const RecordingPanelSnapshot second = coordinator_->panelSnapshot();
  for (const char* key : {"microphoneInput", "transcript", "assets"})
    EXPECT_EQ(&first.blocks.at(key).value(), &second.blocks.at(key).value()) << key;
  EXPECT_EQ(second.json()["microphoneInput"], microphone);

  microphone["loaded"] = true;
  const json changed = coordinator_->panelSnapshot().json();
  EXPECT_EQ(changed["microphoneInput"], microphone);
  EXPECT_EQ(changed["transcript"].size(), 20u);
  EXPECT_EQ(changed["transcript"], second.json()["transcript"]);
}

// In these cases 403, 404 and 410 end the coordinator, while 500 leaves it valid with its rows in
// place and a message to show.
TEST_F(TranscriptPagingTest, RefusalsByStatus) {
  struct Case {
    const char* name;
    std::string action;
    int status;
    std::string code;
    bool ends;
    std::string shown;  // the load error, or the status for TRANSCRIPT_FIRST
  };
  // The ending cases have an empty text, because the loop leaves them before the text is compared.
  const std::vector<Case> cases = {
      {"page load, 403", "TRANSCRIPT_PREVIOUS", 403, "FORBIDDEN", true, ""},
      {"page load, 500", "TRANSCRIPT_PREVIOUS", 500, "INTERNAL_ERROR", false,
       "文字起こしの続きを読み込めませんでした。表示中の発言は保持しています。再試行してください"
       "。"},
      {"first page, 410", "TRANSCRIPT_FIRST", 410, "GONE", true, ""},
      {"first page, 500", "TRANSCRIPT_FIRST", 500, "INTERNAL_ERROR", false,
       "文字起こしのページを読み込めませんでした。表示中のページは保持しています。先頭へ戻るか、同"
       "じページ操作をやり直してください。"},
      {"presentation, 404", "PRESENT", 404, "NOT_FOUND", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A coordinator ended by one case cannot serve the next, so each case gets a new one.
    make();
    // The command cases need a page on show first. For PRESENT the read under test is the very
    // first one.
    if (c.action != "PRESENT") present();
    const std::size_t shown = coordinator_->transcriptRows().size();
    transcripts_->refuseReads(meeting_, c.status, c.code, 1);
    if (c.action == "PRESENT") {
      present();
    } else {
      command(c.action);
      // The wait also stops when the coordinator has ended, as an ending case need not reach the
      // idle condition.
      ASSERT_TRUE(waitFor([&] {
        return !coordinator_->valid() ||
               (!coordinator_->busy() && !coordinator_->transcriptLoading());
      }));
    }
    EXPECT_EQ(coordinator_->valid(), !c.ends);
    if (c.ends) continue;
    EXPECT_EQ(coordinator_->transcriptRows().size(), shown);
    // A failed first page is reported in the general status line, the other loads in
    // transcriptLoadError().
    const std::string line = c.action == "TRANSCRIPT_FIRST"
                                 ? coordinator_->status()
                                 : coordinator_->transcriptLoadError().value_or("");
    EXPECT_TRUE(line.starts_with(c.shown)) << line;
    EXPECT_TRUE(line.ends_with("HTTP 500）")) << line;
  }
}

// A start reads the meeting's rights again, and whether its transcript may
// be corrected follows them at once: also when the page shown is already
// the latest and the start reads no transcript.
TEST_F(TranscriptPagingTest, AStartGivesTheCorrectionTheRightsItReads) {
  // The capture routes are installed here because this is the one test that sends START.
  servicedouble::installCaptureRoutes(double_.service(), accounts_, meetings_);
  transcripts_->setTranscript(meeting_, 5, TranscriptStore::utterances(0, 30));
  const json reading = {{"transcript_read", true},
                        {"audio_play", true},
                        {"raw_read", true},
                        {"edit_note", true},
                        {"edit_transcript", false}};
  // Both the service and the new coordinator begin without the right to correct, so canEdit can
  // turn true only through rights read after the later change.
  meetings_->setAccess(meeting_, account_.user, reading, true);
  mayCorrect_ = false;
  make();
  present();
  ASSERT_EQ(coordinator_->transcriptRows().size(), 30u);
  EXPECT_EQ(lastState()["transcriptAuthoring"]["canEdit"], false);
  const std::size_t reads = transcriptReads().size();

  json correcting = reading;
  correcting["edit_transcript"] = true;
  meetings_->setAccess(meeting_, account_.user, correcting, true);
  command("START", {{"sources", {"MIC"}}, {"policy", "DISCARD"}});
  // A failed start ends the wait too: being idle in a state other than the permission request
  // satisfies the second part, and the assertion that follows then prints the status.
  ASSERT_TRUE(waitFor([&] {
    return coordinator_->state() == "RECORDING" ||
           (!coordinator_->busy() && coordinator_->state() != "REQUESTING_PERMISSION");
  }));
  ASSERT_EQ(coordinator_->state(), "RECORDING") << coordinator_->status();
  EXPECT_EQ(transcriptReads().size(), reads) << "the latest page was read again";
  EXPECT_EQ(lastState()["transcriptAuthoring"]["canEdit"], true);
  coordinator_->invalidate();
}

// The save reaches the service but its reply does not come back, so the coordinator cannot tell
// whether it was applied and holds the draft as unknown. Reconciling sends the same body with the
// same idempotency key, which the service answers without applying it again: the revision goes
// from 5 to 6 and stays there.
TEST_F(TranscriptPagingTest, ACorrectionWhoseReplyIsLostIsConfirmedByTheSameRequest) {
  transcripts_->setTranscript(meeting_, 5, TranscriptStore::utterances(0, 30));
  present();
  ASSERT_EQ(coordinator_->transcriptRows().size(), 30u);
  EXPECT_EQ(lastState()["transcriptAuthoring"]["canEdit"], true);
  EXPECT_EQ(lastState()["transcriptAuthoring"]["revision"], 5);

  command("TRANSCRIPT_EDIT_BEGIN",
          {{"action", "REPLACE"}, {"utteranceIds", {utteranceID(29)}}, {"revision", 5}});
  ASSERT_TRUE(coordinator_->transcriptDraftOpen());
  // Copied, because save and reconcile both pass the token back and the draft is gone once the
  // correction is confirmed.
  const std::string token = coordinator_->transcriptAuthoring().draft()->token;
  EXPECT_EQ(lastState()["transcriptAuthoring"]["editor"]["text"], "発言29");

  // While the draft is open, leaving the first page is refused with a notice.
  command("TRANSCRIPT_FIRST");
  EXPECT_EQ(
      coordinator_->status(),
      "文字起こしの訂正を保存またはキャンセルしてから操作してください。結果確認中は同じ操作の確認"
      "を続けてください。");

  double_.service().script("POST", "/v1/meetings/" + meeting_ + "/transcript-revisions",
                           servicedouble::ScriptedReply::dropAfterHandling());
  command("TRANSCRIPT_EDIT_SAVE", {{"token", token},
                                   {"text", "訂正された本文"},
                                   {"speakerKey", ""},
                                   {"splitAtMs", nullptr},
                                   {"splitTexts", json::array()}});
  ASSERT_TRUE(waitFor([&] {
    const auto& draft = coordinator_->transcriptAuthoring().draft();
    return draft && draft->phase == TranscriptDraftPhase::unknown;
  }));
  EXPECT_EQ(transcripts_->revision(meeting_), 6);  // applied, though the reply was lost
  auto revisionPosts = [&] {
    std::vector<servicedouble::RecordedRequest> posts;
    for (auto& request : double_.service().requests())
      if (request.path.ends_with("/transcript-revisions")) posts.push_back(request);
    return posts;
  };
  EXPECT_EQ(revisionPosts().size(), 1u);

  command("TRANSCRIPT_EDIT_RECONCILE", {{"token", token}});
  EXPECT_EQ(coordinator_->transcriptAuthoring().draft()->phase, TranscriptDraftPhase::saving);
  // The wait covers the reload that follows the save, since the checks at the end read the
  // reloaded rows.
  ASSERT_TRUE(waitFor([&] {
    return !coordinator_->transcriptDraftOpen() && !coordinator_->transcriptLoading() &&
           coordinator_->status().starts_with("文字起こしの訂正を保存しました。");
  })) << coordinator_->status();
  const std::vector<servicedouble::RecordedRequest> posts = revisionPosts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].body, posts[0].body);
  EXPECT_EQ(posts[1].header("Idempotency-Key"), posts[0].header("Idempotency-Key"));
  EXPECT_EQ(json::parse(posts[0].body)["edits"][0]["text"], "訂正された本文");
  EXPECT_EQ(transcripts_->revision(meeting_), 6);  // the repeat was not applied twice
  // The reload shows the corrected text at the new revision.
  EXPECT_EQ(coordinator_->transcriptRows().back().at("text"), "訂正された本文");
  EXPECT_EQ(lastState()["transcriptAuthoring"]["revision"], 6);
}

// Ids are read in batches of three in the order given, so seven become 3, 3 and 1. A selection
// that is empty, repeats an id or holds something other than a UUID is refused before a request is
// sent.
TEST_F(TranscriptPagingTest, SelectionReadsGoThreeAtATimeAndMustMatch) {
  present();
  // Runs one selection read to its end and turns the result into text: the row count and revision,
  // the name of the failure, or "other". An empty optional means that the wait ran out.
  auto select = [&](std::vector<std::string> ids) -> std::optional<std::string> {
    std::optional<std::string> outcome;
    // The ids are a parameter and not a capture. Parameters are kept in the coroutine's frame,
    // while captures live in the lambda object, which is gone after this statement.
    scope_.spawn([](NativeAudioFlowCoordinator& c, std::vector<std::string> ids,
                    std::optional<std::string>& out) -> Task<void> {
      try {
        auto read = c.refreshTranscriptSelection(std::move(ids), c.epoch());
        const AuthoritativeTranscriptPage page = co_await std::move(read);
        out = "rows " + std::to_string(page.rows().size()) + " revision " +
              std::to_string(page.revision());
      } catch (const TranscriptAuthoringFailure& failure) {
        out = std::string(failure.name());
      } catch (...) {
        // Recorded as "other", which the cases then check.
        out = "other";
      }
    }(*coordinator_, std::move(ids), outcome));
    waitFor([&] { return outcome.has_value(); });
    return outcome;
  };
  const std::size_t before = transcriptReads().size();
  std::vector<std::string> seven;
  for (int n = 280; n < 287; ++n) seven.push_back(utteranceID(n));
  EXPECT_EQ(select(seven), "rows 7 revision 5");
  const auto reads = transcriptReads();
  ASSERT_EQ(reads.size(), before + 3);
  EXPECT_EQ(reads[before].query.at("limit"), "3");
  EXPECT_EQ(reads[before].query.at("utterance_ids"),
            utteranceID(280) + "," + utteranceID(281) + "," + utteranceID(282));
  EXPECT_EQ(reads[before + 2].query.at("utterance_ids"), utteranceID(286));

  EXPECT_EQ(select({}), "invalidEdit");
  EXPECT_EQ(select({utteranceID(1), utteranceID(1)}), "invalidEdit");
  EXPECT_EQ(select({"not-a-uuid"}), "invalidEdit");
  EXPECT_EQ(transcriptReads().size(), before + 3);  // none of those was sent
  // Unknown to the service: the batch comes back short.
  EXPECT_EQ(select({utteranceID(1), TranscriptStore::utterances(0, 1, 99).front()["id"]}), "stale");
}

TEST_F(TranscriptPagingTest, LiveRowsAreHeldToTheWindowsBytesAndARowTooWideAloneIsRefused) {
  transcripts_->setTranscript(meeting_, 1, {});
  present();
  // utteranceID is static, so the lambda needs no capture. Rows start a second apart and last 900
  // ms, so they follow one another without overlap.
  const auto live = [](int n, std::size_t bytes) {
    TranscriptUtterance utterance;
    utterance.id = utteranceID(n);
    utterance.source = "MIC";
    utterance.text = std::string(bytes, 'x');
    utterance.startMs = n * 1000;
    utterance.endMs = n * 1000 + 900;
    return utterance;
  };
  // Seven rows of 80,000 bytes pass the window's 524,288: the oldest leaves.
  for (int n = 0; n < 7; ++n) coordinator_->appendLiveTranscriptUtterance(live(n, 80000));
  // Seven texts take 560,000 bytes and six take 480,000, so dropping one row is enough.
  ASSERT_EQ(coordinator_->transcriptRows().size(), 6u);
  EXPECT_EQ(shownID(0), utteranceID(1));
  EXPECT_EQ(shownID(5), utteranceID(6));
  EXPECT_EQ(coordinator_->snapshot()["transcriptCanBack"], true);
  // A row that cannot fit even alone changes nothing.
  EXPECT_THROW(coordinator_->appendLiveTranscriptUtterance(live(7, 600000)),
               TranscriptAuthoringFailure);
  // Had older rows been dropped to make room before the refusal, some would be missing here; all
  // six are still shown.
  ASSERT_EQ(coordinator_->transcriptRows().size(), 6u);
  EXPECT_EQ(shownID(0), utteranceID(1));
}

}  // namespace
}  // namespace pagingtest
}  // namespace norvale
