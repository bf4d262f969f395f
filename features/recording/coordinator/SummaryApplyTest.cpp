/*
 * Runs SummaryApply against a scripted panel and checks which requests leave, which apply is kept
 * and what the panel is told. A test queues answers by method and path, starts a coroutine in the
 * scope, lets the manual executor run until idle and then reads what the panel recorded. Answers
 * have to be queued before the executor runs, since an unscripted request throws. The tables that
 * send requests build a new panel and a new SummaryApply per row, because a stored intent or
 * learnt revision would otherwise carry over into the next row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/coordinator/SummaryApplyHost.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {
// Named apart from the other tests built in the same unit.
namespace summary_apply {

using json = nlohmann::json;

// The three ids differ, so a path or reply built with the wrong one no longer matches. Some rows
// use kJob as a candidate id simply because it is not kCandidate.
constexpr const char* kMeeting = "11111111-1111-4111-8111-111111111111";
constexpr const char* kJob = "22222222-2222-4222-8222-222222222222";
constexpr const char* kCandidate = "33333333-3333-4333-8333-333333333333";
// Compared character for character with the panel's status, so a change of wording in SummaryApply
// has to be made here as well.
constexpr const char* kDeferred =
    "要約ができました。ノートへの反映前に、編集中の内容を確認してください。";

const std::string kCandidatePath = std::string("/v1/summary-candidates/") + kCandidate;
const std::string kJobPath = std::string("/v1/summary-jobs/") + kJob;
// Built from kJobPath, which must stay defined above it: globals of one source file are
// initialized in the order they are written.
const std::string kApplyPath = kJobPath + "/apply";
const std::string kNotePath = std::string("/v1/meetings/") + kMeeting + "/notes/ENHANCED";
const std::string kLatestPath = std::string("/v1/meetings/") + kMeeting + "/summary-jobs/latest";

// One scripted answer of the service. A failure `beforeSending` ends the
// request before its last check ran, so nothing left.
struct Answer {
  json reply;
  // When set, the reply is ignored and this is thrown instead.
  std::exception_ptr failure;
  // Has an effect only together with a failure.
  bool beforeSending = false;
};

Answer replying(json reply) {
  return Answer{std::move(reply), nullptr, false};
}

// By default the request counts as sent and fails afterwards, as with a lost reply or an error
// status; with `beforeSending` it leaves no trace in `sent`.
Answer failing(std::exception_ptr failure, bool beforeSending = false) {
  return Answer{json(), std::move(failure), beforeSending};
}

// A request that passed its last check. One whose reply failed is listed too, which is how a test
// tells "sent but lost" from "never sent".
struct Sent {
  std::string method;
  std::string path;
  std::optional<json> body;
  std::optional<std::string> key;
};

// A recording panel that offers one end candidate, answers requests from
// a script (the last answer of a request repeats) and keeps what it was
// told.
class OfferingPanel final : public SummaryApplyHost {
 public:
  // The defaults let an apply through; a test changes just the condition it is about.
  bool isActing = true;
  bool applyAllowed = true;
  bool holdsNote = false;
  bool isBusy = false;
  bool inputCurrent = true;
  // Empty means that no end-of-recording offer is shown, as in the test of the panel's own apply.
  std::optional<crypto::UUID> offeredTicket;
  std::optional<std::string> panelCandidate = kCandidate;
  // Keyed by method, a space and the path, for example "GET " followed by kNotePath.
  std::map<std::string, std::deque<Answer>> script;

  std::vector<Sent> sent;
  std::string status;
  // One entry per call, holding its `endOfRecording` flag: {true} is a finished end offer, {false}
  // a summary written by the panel's apply.
  std::vector<bool> written;
  bool withdrawn = false;
  std::vector<EndSummaryCandidate> handedOn;
  // An entry without a value is a summary written with no confirmed revision, which differs from
  // having no entry at all.
  std::vector<std::optional<std::int64_t>> applied;
  std::vector<std::exception_ptr> failures;

  void answer(const std::string& method, const std::string& path, Answer a) {
    script[method + " " + path].push_back(std::move(a));
  }
  // Matches the whole path, so requests to kApplyPath are not counted under kJobPath although they
  // begin with it.
  std::vector<std::string> methodsTo(const std::string& path) const {
    std::vector<std::string> methods;
    for (const Sent& s : sent)
      if (s.path == path) methods.push_back(s.method);
    return methods;
  }

  // The epoch never moves; work started for any epoch other than 1 counts as stale.
  std::int64_t epoch() const override { return 1; }
  bool acting() const override { return isActing; }
  bool onEpoch(std::int64_t e) const override { return e == 1; }
  bool current(std::int64_t e) const override { return isActing && e == 1; }
  bool canApply() const override { return applyAllowed; }
  bool recordingHoldsNote() const override { return holdsNote; }
  bool offersEndCandidate(const EndSummaryCandidate& candidate) const override {
    // The ticket alone decides, so a candidate with the same job and candidate ids but another
    // ticket is a different offer.
    return offeredTicket && *offeredTicket == candidate.ticket;
  }
  std::optional<std::string> offeredJob(const std::string& candidateID) const override {
    // An empty optional equals no string, so a panel without a candidate also answers with no job.
    if (panelCandidate != candidateID) return std::nullopt;
    return std::string(kJob);
  }
  bool enhanceInputCurrent(const std::string&) const override { return inputCurrent; }

  Task<json> request(std::string path, std::string method, std::optional<json> body,
                     std::optional<std::string> key, std::int64_t) override {
    // Plain requests go through the same script with an empty check, which respond() skips.
    return respond(std::move(path), std::move(method), std::move(body), std::move(key), {});
  }
  Task<json> summaryRequest(std::string path, std::string method, std::optional<json> body,
                            std::optional<std::string> key, std::int64_t,
                            std::function<void()> beforeDispatch) override {
    return respond(std::move(path), std::move(method), std::move(body), std::move(key),
                   std::move(beforeDispatch));
  }

  bool busy() const override { return isBusy; }
  void setBusy(bool busy) override { isBusy = busy; }
  void setStatus(std::string s) override { status = std::move(s); }
  void publish() override {}
  void enterSummaryStage() override {}
  void withdrawCandidate() override { withdrawn = true; }
  void summaryWritten(bool endOfRecording) override { written.push_back(endOfRecording); }
  Task<void> handOn(EndSummaryCandidate candidate) override {
    // Only records the candidate. It does not call perform() as an application would, so a
    // hand-off sends no request here.
    handedOn.push_back(std::move(candidate));
    co_return;
  }
  void appliedSummary(std::optional<std::int64_t> revision) override {
    applied.push_back(revision);
  }
  void summaryFailure(std::exception_ptr error, std::int64_t) override {
    failures.push_back(std::move(error));
  }

 private:
  // Takes its arguments by value so that they live in the coroutine's frame and do not depend on
  // the caller's variables. The order of the steps below is what gives `sent` its meaning: stop
  // before sending, run the last check, record, and only then fail or reply.
  Task<json> respond(std::string path, std::string method, std::optional<json> body,
                     std::optional<std::string> key, std::function<void()> beforeDispatch) {
    auto found = script.find(method + " " + path);
    // An unscripted request is thrown back at the code under test and not recorded, so a test
    // notices it only through its effects.
    if (found == script.end() || found->second.empty())
      throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt);
    Answer a = found->second.front();
    // The last answer stays in the queue. With a 503 and then a reply queued, the first request
    // fails and each later one gets the reply.
    if (found->second.size() > 1) found->second.pop_front();
    if (a.failure && a.beforeSending) std::rethrow_exception(a.failure);
    // If this throws, nothing is recorded, just as for a failure marked `beforeSending`.
    if (beforeDispatch) beforeDispatch();
    // Recorded before the failure is thrown, so the key and body of an apply with a lost reply can
    // be compared with those of the next try.
    sent.push_back(Sent{method, path, body, key});
    if (a.failure) std::rethrow_exception(a.failure);
    co_return a.reply;
  }
};

// `expected` is the revision the candidate was made for, `current` the one the service reports for
// the note. Equal values mean the note has not moved; an applied candidate with 6 and 7 was made
// for 6 and left the note at 7.
json offeredCandidate(std::int64_t expected, std::int64_t current,
                      const std::string& state = "AVAILABLE") {
  return {{"id", kCandidate},
          {"job_id", kJob},
          {"meeting_id", kMeeting},
          {"state", state},
          {"expected_note_revision", expected},
          {"current_note_revision", current}};
}

// Without blocks the note counts as empty, so writing into it overwrites nothing.
json note(std::int64_t revision, json blocks = json::array()) {
  return {{"revision", revision}, {"blocks", std::move(blocks)}};
}

// Passing another `candidate` gives a job whose state fits but whose summary is not the one that
// was sent.
json job(const std::string& state, const std::string& candidate = kCandidate) {
  return {{"id", kJob}, {"meeting_id", kMeeting}, {"candidate_id", candidate}, {"state", state}};
}

// For a candidate made for revision 7 the confirming value is 8; the tests use 9 as a reply that
// does not fit.
json applyReply(std::int64_t noteRevision) {
  return {{"job_id", kJob}, {"candidate_id", kCandidate}, {"note_revision", noteRevision}};
}

class SummaryApplyTest : public ::testing::Test {
 protected:
  SummaryApplyTest() {
    offer.jobID = kJob;
    offer.candidateID = kCandidate;
    // The number the scripts are built around: the candidate, the note and the offer all have to
    // say 7 for an ordinary apply.
    offer.expectedRevision = 7;
    // Makes the panel show this very offer, since offersEndCandidate() compares tickets.
    panel.offeredTicket = offer.ticket;
  }

  // The service as it stands when the candidate was made for revision 7
  // of an empty note.
  void scriptAsOffered() {
    panel.answer("GET", kCandidatePath, replying(offeredCandidate(7, 7)));
    panel.answer("GET", kNotePath, replying(note(7)));
  }

  bool perform() {
    bool result = false;
    // The lambda captures nothing and gets its objects as parameters, because the closure is gone
    // after this statement while the coroutine may still have to run. The references stay valid as
    // the executor is drained before perform() returns.
    scope.spawn([](SummaryApply& apply, EndSummaryCandidate offer, bool& result) -> Task<void> {
      // The empty function stands for a hand-off that never goes stale.
      result = co_await apply.perform(std::move(offer), [] {});
    }(apply, offer, result));
    executor.runUntilIdle();
    return result;
  }

  void run(Task<void> task) {
    scope.spawn(std::move(task));
    executor.runUntilIdle();
  }

  // Members are built from top to bottom: the scope needs the executor, and `apply` needs the
  // panel and the scope, so this order has to be kept.
  ManualExecutor executor;
  TaskScope scope{executor};
  OfferingPanel panel;
  SummaryApply apply{SummaryApply::Environment{kMeeting}, panel, scope};
  EndSummaryCandidate offer;
};

// The end candidate is written only while it is the panel's offer, the
// panel may act and no recording holds the note.
TEST_F(SummaryApplyTest, AcceptsOnlyTheShownOfferWhileNoRecordingHoldsTheNote) {
  // Each refused row differs from the accepted one in a single condition, so a failure points to
  // the check concerned.
  struct Case {
    const char* name;
    bool acting;
    bool offered;
    bool holds;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"the shown offer", true, true, false, true},
      {"a panel that may not act", false, true, false, false},
      {"another offer", true, false, false, false},
      {"a recording under way", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel.isActing = c.acting;
    // A random ticket is another offer even though the candidate's ids are unchanged.
    panel.offeredTicket = c.offered ? std::optional(offer.ticket) : crypto::UUID::random();
    panel.holdsNote = c.holds;
    // The first row leaves the deferral text behind; without clearing it the rows that expect
    // silence would fail.
    panel.status.clear();
    EXPECT_EQ(apply.accepts(offer), c.accepted);
    apply.defer(offer);
    EXPECT_EQ(panel.status, c.accepted ? kDeferred : "");
  }
}

// Only a candidate still made for the note as it is now goes in; anything
// else is left for the user, without an apply sent.
TEST_F(SummaryApplyTest, WritesTheEndCandidateOnlyIntoTheNoteItWasMadeFor) {
  struct Case {
    const char* name;
    json candidate;
    json enhanced;
    // Lets the summary replace content, but not blocks that cannot be read: that row sets it too
    // and still expects no apply.
    bool explicitlyRequested;
    bool inputCurrent;
    bool writes;
  };
  const json content = json::array({json{{"type", "paragraph"}}});
  // In the first row the candidate's two revisions and the note's are all 7. The revision rows
  // break that agreement in turn: a candidate made for 6, a service that reports the note at 8,
  // and a note that is read at 8.
  const std::vector<Case> cases = {
      {"as offered", offeredCandidate(7, 7), note(7), false, true, true},
      {"candidate no longer available", offeredCandidate(7, 7, "APPLIED"), note(7), false, true,
       false},
      {"candidate made for another revision", offeredCandidate(6, 6), note(7), false, true, false},
      {"note moved on since the candidate", offeredCandidate(7, 8), note(7), false, true, false},
      {"note read at another revision", offeredCandidate(7, 7), note(8), false, true, false},
      {"note holds the user's content", offeredCandidate(7, 7), note(7, content), false, true,
       false},
      {"the user asked for it over content", offeredCandidate(7, 7), note(7, content), true, true,
       true},
      {"unreadable blocks", offeredCandidate(7, 7), note(7, json::array({1})), true, true, false},
      {"the editor input changed", offeredCandidate(7, 7), note(7), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfferingPanel fresh;
    fresh.offeredTicket = offer.ticket;
    fresh.inputCurrent = c.inputCurrent;
    fresh.answer("GET", kCandidatePath, replying(c.candidate));
    fresh.answer("GET", kNotePath, replying(c.enhanced));
    // Scripted for the refused rows too. Without it a wrongly sent apply would throw before being
    // recorded, and the count below would still be 0.
    fresh.answer("POST", kApplyPath, replying(applyReply(8)));
    SummaryApply fixture{SummaryApply::Environment{kMeeting}, fresh, scope};
    EndSummaryCandidate candidate = offer;
    candidate.explicitlyRequested = c.explicitlyRequested;
    // Names an input for enhanceInputCurrent() to be asked about, which the panel answers with
    // false in this row.
    if (!c.inputCurrent) candidate.inputOperation = "enhance-1";
    bool result = false;
    scope.spawn([](SummaryApply& a, EndSummaryCandidate o, bool& r) -> Task<void> {
      r = co_await a.perform(std::move(o), [] {});
    }(fixture, candidate, result));
    executor.runUntilIdle();

    EXPECT_EQ(result, c.writes);
    EXPECT_EQ(fresh.methodsTo(kApplyPath).size(), c.writes ? 1u : 0u);
    EXPECT_EQ(fixture.confirmedRevision(candidate),
              c.writes ? std::optional<std::int64_t>(8) : std::nullopt);
    // The busy mark has to be released whether or not the summary was written.
    EXPECT_FALSE(fresh.isBusy);
    if (c.writes) {
      // The apply is the last request of a successful run. Its body carries the revision the
      // candidate was made for, 7, not the 8 that results.
      EXPECT_EQ(fresh.sent.back().body,
                json({{"candidate_id", kCandidate}, {"expected_note_revision", 7}}));
    } else {
      // A check that fails before the apply leaves nothing to settle later, so no intent may
      // remain and the user gets the same text as from defer().
      EXPECT_FALSE(fixture.intentStored());
      EXPECT_EQ(fresh.status, kDeferred);
    }
  }
}

// An apply that may have reached the service is kept and sent again with
// the same key and body, after the job was asked whether it is in already;
// one the service refused, or that never left, is dropped.
TEST_F(SummaryApplyTest, KeepsAnApplyThatMayHaveReachedTheService) {
  struct Case {
    const char* name;
    Answer firstApply;
    // Kept and withdrawn exclude each other. A request stopped before sending is neither: nothing
    // is left to settle, and the offer still stands.
    bool kept;
    bool withdrawn;
  };
  const std::vector<Case> cases = {
      {"lost reply",
       failing(std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost))),
       true, false},
      {"server error", failing(std::make_exception_ptr(HTTPFailure(500))), true, false},
      {"reply of another revision", replying(applyReply(9)), true, false},
      {"refused: conflict", failing(std::make_exception_ptr(HTTPFailure(409))), false, true},
      {"refused: gone", failing(std::make_exception_ptr(HTTPFailure(410))), false, true},
      {"stopped before sending",
       failing(std::make_exception_ptr(AudioCaptureFailure(AudioCaptureFailure::Kind::staleEpoch)),
               true),
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfferingPanel fresh;
    fresh.offeredTicket = offer.ticket;
    fresh.answer("GET", kCandidatePath, replying(offeredCandidate(7, 7)));
    fresh.answer("GET", kNotePath, replying(note(7)));
    fresh.answer("POST", kApplyPath, c.firstApply);
    // Answers the second try. Only the kept rows get that far.
    fresh.answer("POST", kApplyPath, replying(applyReply(8)));
    // Says the summary is not in the note yet, so the second try has to send the apply again.
    fresh.answer("GET", kJobPath, replying(job("CANDIDATE")));
    SummaryApply fixture{SummaryApply::Environment{kMeeting}, fresh, scope};
    const auto attempt = [&] {
      // Starts as true so that the first EXPECT_FALSE proves perform() really returned false and
      // did not merely fail to finish.
      bool result = true;
      scope.spawn([](SummaryApply& a, EndSummaryCandidate o, bool& r) -> Task<void> {
        r = co_await a.perform(std::move(o), [] {});
      }(fixture, offer, result));
      executor.runUntilIdle();
      return result;
    };

    EXPECT_FALSE(attempt());
    EXPECT_EQ(fixture.intentStored(), c.kept);
    EXPECT_EQ(fresh.withdrawn, c.withdrawn);
    if (!c.kept) continue;
    // A copy, not a reference: the second try appends to `sent`, which may move its elements.
    const Sent first = fresh.sent.back();
    EXPECT_TRUE(attempt());
    // Exactly one question for both tries together: the first has no stored intent to ask about,
    // the second asks before it sends.
    EXPECT_EQ(fresh.methodsTo(kJobPath), std::vector<std::string>{"GET"});
    EXPECT_EQ(fresh.sent.back().path, kApplyPath);
    EXPECT_EQ(fresh.sent.back().key, first.key);
    EXPECT_EQ(fresh.sent.back().body, first.body);
    EXPECT_EQ(fixture.confirmedRevision(offer), 8);
  }
}

// A kept apply is settled by the job: in the note already, nothing is sent
// again; still a candidate, the apply goes again; anything else is odd and
// the apply stays kept.
TEST_F(SummaryApplyTest, SettlesAKeptApplyByTheJob) {
  struct Case {
    const char* name;
    json job;
    bool result;
    // Counts the applies of both tries: 1 means only the first was sent, 2 that it was sent again.
    std::size_t applies;
  };
  const std::vector<Case> cases = {
      {"applied", job("APPLIED"), true, 1},
      {"still a candidate", job("CANDIDATE"), true, 2},
      {"another candidate applied", job("APPLIED", kJob), false, 1},
      {"failed", job("FAILED"), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfferingPanel fresh;
    fresh.offeredTicket = offer.ticket;
    fresh.answer("GET", kCandidatePath, replying(offeredCandidate(7, 7)));
    fresh.answer("GET", kNotePath, replying(note(7)));
    fresh.answer("POST", kApplyPath, failing(std::make_exception_ptr(HTTPFailure(503))));
    fresh.answer("POST", kApplyPath, replying(applyReply(8)));
    fresh.answer("GET", kJobPath, replying(c.job));
    SummaryApply fixture{SummaryApply::Environment{kMeeting}, fresh, scope};
    // Collects one result per try, so a try that never finishes shows up as a missing entry.
    std::vector<bool> results;
    for (int attempt = 0; attempt < 2; ++attempt) {
      scope.spawn([](SummaryApply& a, EndSummaryCandidate o, std::vector<bool>& r) -> Task<void> {
        r.push_back(co_await a.perform(std::move(o), [] {}));
      }(fixture, offer, results));
      executor.runUntilIdle();
    }
    EXPECT_EQ(results, (std::vector<bool>{false, c.result}));
    EXPECT_EQ(fresh.methodsTo(kApplyPath).size(), c.applies);
    // Holds for the successful rows as well: a confirmed apply stays stored until finish() is told
    // that the note shows it.
    EXPECT_TRUE(fixture.intentStored());
  }
}

// The offer is done only once the service confirmed the apply and the
// note shows it.
TEST_F(SummaryApplyTest, FinishesOnlyAConfirmedApplyTheNoteShows) {
  scriptAsOffered();
  panel.answer("POST", kApplyPath, failing(std::make_exception_ptr(HTTPFailure(504))));
  panel.answer("POST", kApplyPath, replying(applyReply(8)));
  panel.answer("GET", kJobPath, replying(job("CANDIDATE")));
  // Nothing was applied yet, so there is no intent to finish, even though the note is said to show
  // the summary.
  apply.finish(offer, true);
  EXPECT_TRUE(panel.written.empty());

  ASSERT_FALSE(perform());
  // The 504 left the outcome open. `displayed` alone must not close the offer, as the service has
  // confirmed nothing.
  apply.finish(offer, true);
  EXPECT_TRUE(apply.intentStored());
  EXPECT_TRUE(panel.written.empty());

  // The second try finds the job still a candidate, sends again and gets revision 8.
  ASSERT_TRUE(perform());
  // The opposite half: confirmed, but not shown by the note yet.
  apply.finish(offer, false);
  EXPECT_TRUE(apply.intentStored());
  EXPECT_TRUE(panel.written.empty());
  apply.finish(offer, true);
  EXPECT_FALSE(apply.intentStored());
  EXPECT_EQ(panel.written, std::vector<bool>{true});
  // The confirmed revision is now known as the system's own, so a later end candidate may replace
  // that content.
  EXPECT_EQ(apply.ownSummaryRevision(), 8);
}

// The panel's apply writes its candidate; a lost reply is settled by the
// job, a refusal is reported without asking it.
TEST_F(SummaryApplyTest, ThePanelApplySettlesALostReplyByTheJob) {
  const auto lost = [] {
    return failing(
        std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost)));
  };
  struct Case {
    const char* name;
    Answer post;
    // The job's answer, if scripted. The refused and the stopped row script "APPLIED" on purpose:
    // asking the job there would wrongly turn the failure into a written summary.
    std::optional<json> settled;
    bool written;
    // Revision 9 still counts as written here, only without a confirmed revision, whereas the end
    // candidate's apply treats the same reply as unsettled.
    std::optional<std::int64_t> confirmed;
    bool jobAsked;
  };
  const std::vector<Case> cases = {
      {"confirmed", replying(applyReply(8)), std::nullopt, true, 8, false},
      {"reply of another revision", replying(applyReply(9)), std::nullopt, true, std::nullopt,
       false},
      {"lost reply, applied", lost(), job("APPLIED"), true, std::nullopt, true},
      {"lost reply, still a candidate", lost(), job("CANDIDATE"), false, std::nullopt, true},
      {"lost reply, another candidate applied", lost(), job("APPLIED", kJob), false, std::nullopt,
       true},
      {"refused", failing(std::make_exception_ptr(HTTPFailure(422))), job("APPLIED"), false,
       std::nullopt, false},
      {"stopped before sending",
       failing(std::make_exception_ptr(AudioCaptureFailure(AudioCaptureFailure::Kind::staleEpoch)),
               true),
       job("APPLIED"), false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfferingPanel fresh;
    // The note itself is not scripted, so this apply has to manage without a successful read of
    // it.
    fresh.answer("GET", kCandidatePath, replying(offeredCandidate(7, 7)));
    fresh.answer("POST", kApplyPath, c.post);
    if (c.settled) fresh.answer("GET", kJobPath, replying(*c.settled));
    SummaryApply fixture{SummaryApply::Environment{kMeeting}, fresh, scope};
    fixture.applyCommand({{"candidateId", kCandidate}});
    // Checked before the executor runs: the command must mark the panel busy at once, so that a
    // second one finds it busy before the task has started.
    EXPECT_TRUE(fresh.isBusy);
    executor.runUntilIdle();

    EXPECT_FALSE(fresh.isBusy);
    EXPECT_EQ(fresh.written, c.written ? std::vector<bool>{false} : std::vector<bool>{});
    EXPECT_EQ(fresh.applied.size(), c.written ? 1u : 0u);
    // front() may be read only when an entry exists, hence the condition.
    if (c.written) EXPECT_EQ(fresh.applied.front(), c.confirmed);
    EXPECT_EQ(fresh.failures.size(), c.written ? 0u : 1u);
    EXPECT_EQ(fresh.methodsTo(kJobPath).size(), c.jobAsked ? 1u : 0u);
    // Only a confirmed revision becomes the system's own. A summary settled by the job is in the
    // note, but at a revision this apply did not learn.
    EXPECT_EQ(fixture.ownSummaryRevision(), c.confirmed);
  }
}

// While an end apply is kept, the panel's apply writes nothing: the kept
// candidate is handed on again, any other is ignored.
TEST_F(SummaryApplyTest, ThePanelApplyWaitsForAKeptApply) {
  scriptAsOffered();
  panel.answer("POST", kApplyPath, failing(std::make_exception_ptr(HTTPFailure(502))));
  ASSERT_FALSE(perform());
  ASSERT_TRUE(apply.intentStored());
  // Neither command below may send a request, so the count has to be the same at the end.
  const std::size_t sentBefore = panel.sent.size();

  apply.applyCommand({{"candidateId", "44444444-4444-4444-8444-444444444444"}});
  executor.runUntilIdle();
  EXPECT_TRUE(panel.handedOn.empty());
  EXPECT_FALSE(panel.isBusy);

  apply.applyCommand({{"candidateId", kCandidate}});
  // Set as soon as the command returns, before the hand-off has run, and cleared once handOn() has
  // ended.
  EXPECT_TRUE(apply.active());
  executor.runUntilIdle();
  ASSERT_EQ(panel.handedOn.size(), 1u);
  // The ticket shows that the stored candidate itself came back and not a new one made from the
  // panel's ids.
  EXPECT_TRUE(panel.handedOn.front().ticket == offer.ticket);
  EXPECT_FALSE(apply.active());
  EXPECT_EQ(panel.sent.size(), sentBefore);
}

// The service saying a job's summary is in the note settles a kept apply
// of that job only.
TEST_F(SummaryApplyTest, AnAppliedJobSettlesOnlyItsOwnKeptApply) {
  scriptAsOffered();
  panel.answer("POST", kApplyPath, failing(std::make_exception_ptr(HTTPFailure(500))));
  ASSERT_FALSE(perform());
  // A different job leaves the kept apply alone and reports that nothing was settled.
  EXPECT_FALSE(apply.settleByAppliedJob("44444444-4444-4444-8444-444444444444"));
  EXPECT_TRUE(apply.intentStored());
  EXPECT_TRUE(apply.settleByAppliedJob(kJob));
  EXPECT_FALSE(apply.intentStored());
  // The intent is gone after the first call, so repeating the same news settles nothing.
  EXPECT_FALSE(apply.settleByAppliedJob(kJob));
}

// The system's own last summary is the revision its apply left in the
// note, taken only when every read agrees; a note with that content may be
// overwritten by the end candidate.
TEST_F(SummaryApplyTest, LearnsOnlyTheRevisionTheAppliedSummaryLeftInTheNote) {
  struct Case {
    const char* name;
    json latest;
    json candidate;
    json enhanced;
    std::optional<std::int64_t> learnt;
  };
  // Made for revision 6 and leaving the note at 7, one step further, which is the pattern of an
  // apply with no other write in between. The row with 5 and 7 breaks it and must teach nothing.
  json applied = offeredCandidate(6, 7, "APPLIED");
  const std::vector<Case> cases = {
      {"applied and still in the note", json{{"job", job("APPLIED")}}, applied, note(7), 7},
      {"edited since", json{{"job", job("APPLIED")}}, applied, note(8), std::nullopt},
      {"job not applied", json{{"job", job("CANDIDATE")}}, applied, note(7), std::nullopt},
      {"no job", json{{"job", nullptr}}, applied, note(7), std::nullopt},
      {"apply skipped a revision", json{{"job", job("APPLIED")}}, offeredCandidate(5, 7, "APPLIED"),
       note(7), std::nullopt},
      {"candidate not applied", json{{"job", job("APPLIED")}}, offeredCandidate(6, 7), note(7),
       std::nullopt},
  };
  const json content = json::array({json{{"type", "paragraph"}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfferingPanel fresh;
    fresh.offeredTicket = offer.ticket;
    fresh.answer("GET", kLatestPath, replying(c.latest));
    fresh.answer("GET", kCandidatePath, replying(c.candidate));
    fresh.answer("GET", kNotePath, replying(c.enhanced));
    SummaryApply fixture{SummaryApply::Environment{kMeeting}, fresh, scope};
    // Epoch 1 is the panel's current one; another value would make the work stale.
    run(fixture.learnOwnSummaryRevision(1));
    EXPECT_EQ(fixture.ownSummaryRevision(), c.learnt);

    // The end candidate, made for revision 7 of a note with content.
    fresh.script.clear();
    // The script has to be empty before these are queued: answers are appended, so the replies
    // used for learning would otherwise come first.
    fresh.answer("GET", kCandidatePath, replying(offeredCandidate(7, 7)));
    // Content makes the learnt revision decide: the end candidate may overwrite the note only if
    // revision 7 is known to be the system's own summary.
    fresh.answer("GET", kNotePath, replying(note(7, content)));
    fresh.answer("POST", kApplyPath, replying(applyReply(8)));
    bool result = false;
    scope.spawn([](SummaryApply& a, EndSummaryCandidate o, bool& r) -> Task<void> {
      r = co_await a.perform(std::move(o), [] {});
    }(fixture, offer, result));
    executor.runUntilIdle();
    // An empty optional compares unequal to 7, so the rows that learnt nothing expect the apply to
    // be held back.
    EXPECT_EQ(result, c.learnt == 7);
  }
}

}  // namespace summary_apply
}  // namespace
}  // namespace norvale
