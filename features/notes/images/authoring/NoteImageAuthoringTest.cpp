/*
 * Drives NoteImageAuthoring from a paste command through staging and upload to a committed save,
 * on a manual executor against a scripted service and a real staging disk in a test directory.
 * Requests and staged states go into one shared log, so a test can check the order between network
 * and disk. Commands enter through receive, and answers come back through the host as frames. A
 * test steers a run by changing bench fields beforehand or from a hook inside a request. Saves go
 * through prepare, acknowledge and applied in that order, and makeAuthoring stands for a restart
 * on the same disk.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeFailure.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/images/authoring/AlertNoteImagePendingPrompt.h"
#include "features/notes/images/authoring/NoteImageAuthoring.h"
#include "features/notes/images/authoring/NoteImagePasteboard.h"
#include "features/notes/images/authoring/NoteImagePendingPrompt.h"
#include "features/notes/images/authoring/NoteImageStagingDisk.h"
#include "features/notes/images/staging/KeychainNoteImageStagingKeys.h"
#include "features/notes/images/staging/NoteImageStagingFixturesForTesting.h"
#include "features/notes/images/staging/NoteImageStagingLocation.h"
#include "features/notes/images/staging/NoteImageStagingTreeForTesting.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/ui/FakeAlertPresenter.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using State = NoteImageStagingState;
using namespace staging_testing;
namespace fs = std::filesystem;

// Used both in the bench's context and in the owner built by saveOf, so that a save counts as one
// of the open document. The literal "handle-1" is paired in the same way.
constexpr const char* kSession = "11111111-1111-4111-8111-111111111111";

// The service's attachment endpoints as the client expects them: replies
// replayed by idempotency key, one attachment per begin key, versions that
// grow by step. A step can be told to lose its reply after doing its work,
// as a connection that drops after the service committed.
class FakeAttachmentService {
 public:
  // Borrows the bench's log, which must therefore be constructed before the service and outlive
  // it.
  explicit FakeAttachmentService(std::vector<std::string>& log) : log_(log) {}

  // Parameters are taken by value so that the coroutine frame owns them. The key is dereferenced
  // unchecked in the begin and complete branches, so those requests must carry one; the two GET
  // branches ignore it.
  Task<json> call(std::string path, std::string method, std::optional<json> body,
                  std::optional<std::string> key, ServiceQuery query) {
    log_.push_back(method + " " + path);
    // Runs after the request is logged and before its reply is built. A test can thus change the
    // note, or retire the authoring, while this very request is in flight.
    if (onRequest) onRequest(path);
    if (path == std::string("/v1/meetings/") + kMeeting + "/raw-note-image-context") {
      json reply = {{"meeting_id", contextMeeting}, {"raw_note_id", kNote}};
      // Merged over the two expected fields: an extra key appears beside them, and a key of the
      // same name would replace the value.
      reply.update(contextExtra);
      co_return reply;
    }
    if (path == "/v1/attachments") {
      co_return replay("begin", *key, [&] {
        // Counted inside the work closure, so a begin resent under its old key adds nothing. A
        // count of 1 after a resume therefore proves that the key was reused.
        ++attachmentsCreated;
        return json{{"id", kAttachment}, {"state", "UPLOADING"}, {"version", 1}};
      });
    }
    if (path.ends_with("/complete")) {
      // The version handed out by the upload reply. Begin answers 1, upload 2 and complete 3, so
      // completing with the version from begin would fail here.
      EXPECT_EQ((*body)["expected_version"], 2);
      co_return replay("complete", *key, [] {
        return json{{"id", kAttachment}, {"state", "AVAILABLE"}, {"version", 3}};
      });
    }
    if (path.ends_with("/image-metadata")) {
      EXPECT_EQ(query.size(), 4u);
      // The same size that the bench's header probe reports, so the local and the remote
      // description of the image agree.
      co_return metadata(640, 480);
    }
    throw std::logic_error("unexpected request " + path);
  }

  // Stores the bytes before replay, so they are kept even when the reply is then lost. Unlike
  // call, it does not run onRequest; a test that wants to act in mid-upload has to hook a
  // neighbouring request instead.
  Task<json> upload(std::string id, std::string data, std::string key) {
    log_.push_back("PUT /v1/attachments/" + id + "/content");
    uploadedBytes = data;
    co_return replay("upload", key, [] {
      return json{{"id", kAttachment}, {"state", "UPLOADING"}, {"version", 2}};
    });
  }

  std::string contextMeeting = kMeeting;
  json contextExtra = json::object();
  std::function<void(const std::string&)> onRequest;
  // Takes "begin", "upload" or "complete". It works once: replay clears it as it throws, so the
  // resend of the same step gets its reply.
  std::optional<std::string> loseReplyOf;
  int attachmentsCreated = 0;
  // The latest key of each step; a later request for the same step overwrites it, so a test
  // comparing keys across a restart must copy the map first.
  std::map<std::string, std::string> keysSeen;
  std::string uploadedBytes;

 private:
  // Does the work once per key and returns the stored reply afterwards. With loseReplyOf set to
  // "upload", the first PUT stores version 2 and throws; the resend under the same key finds that
  // entry, skips the work and returns version 2.
  json replay(const std::string& step, const std::string& key, const std::function<json()>& work) {
    keysSeen[step] = key;
    // Looked up by key alone, not by step: a key used for begin and again for upload would get the
    // begin reply back, so the steps need different keys.
    auto [entry, fresh] = replies_.try_emplace(key);
    if (fresh) entry->second = work();
    // Checked after the reply is stored. Throwing earlier would imitate a request that never
    // arrived, which is another case than work done but not confirmed.
    if (loseReplyOf == step) {
      loseReplyOf.reset();
      throw std::runtime_error("connection lost after the service committed");
    }
    return entry->second;
  }

  std::vector<std::string>& log_;
  std::map<std::string, json> replies_;
};

// The real staging disk, logging every state it writes.
class LoggingDisk final : public NoteImageStagingIO {
 public:
  // Wraps the disk and shares the log with the service. Each write is logged after the inner call
  // returns, so a write that throws leaves no entry.
  LoggingDisk(std::shared_ptr<NoteImageStagingIO> inner, std::vector<std::string>& log)
      : inner_(std::move(inner)), log_(log) {}
  Task<NoteImageStagingRecord> initial(Make make, std::set<std::string> kept,
                                       Cancellation cancellation) override {
    auto record = co_await inner_->initial(std::move(make), kept, cancellation);
    log_.push_back("write " + std::string(rawValue(record.state())));
    co_return record;
  }
  Task<NoteImageStagingRecord> advance(NoteImageStagingRecord record, Change change,
                                       Cancellation cancellation) override {
    auto next = co_await inner_->advance(record, change, cancellation);
    // Logs the state of the returned record, the one just reached, not that of the record passed
    // in.
    log_.push_back("write " + std::string(rawValue(next.state())));
    co_return next;
  }
  Task<void> replace(NoteImageStagingRecord record, NoteImageStagingRecord previous,
                     Cancellation cancellation) override {
    co_await inner_->replace(record, previous, cancellation);
    log_.push_back("write " + std::string(rawValue(record.state())));
  }
  // Reads and retirements pass through unlogged, so "write" entries count stored states and
  // nothing else.
  Task<std::vector<NoteImageStagingRecord>> records(NoteImageStagingScope scope,
                                                    std::set<std::string> kept,
                                                    Cancellation cancellation) override {
    co_return co_await inner_->records(scope, kept, cancellation);
  }
  Task<void> retireCommitted(NoteImageStagingRecord record, Cancellation cancellation) override {
    co_await inner_->retireCommitted(record, cancellation);
  }
  Task<std::string> uploadData(NoteImageStagingRecord record, Cancellation cancellation) override {
    co_return co_await inner_->uploadData(std::move(record), cancellation);
  }
  Task<std::vector<std::uint8_t>> readImport(fs::path file, Cancellation cancellation) override {
    co_return co_await inner_->readImport(file, cancellation);
  }

 private:
  std::shared_ptr<NoteImageStagingIO> inner_;
  std::vector<std::string>& log_;
};

class FakePasteboard final : public NoteImagePasteboard {
 public:
  std::uint64_t changeCount() const override { return count; }
  Task<std::optional<PastedImage>> image() override {
    // Moves the count between the caller's reading before and after the image, as when another
    // program copies something meanwhile.
    if (changeWhileReading) ++count;
    co_return image_;
  }
  // Resetting this stands for a clipboard without an image. Tests that resume a staged image reset
  // it to show that the bytes come from elsewhere.
  std::optional<PastedImage> image_ = PastedImage{png(), "image/png"};
  std::uint64_t count = 1;
  bool changeWhileReading = false;
};

class FakePrompt final : public NoteImagePendingPrompt {
 public:
  Task<NoteImagePendingChoice> ask() override {
    ++asked;
    // Runs while the question is up, before the choice is returned, so it can edit the note or
    // even alter the choice for this same question.
    if (onAsk) onAsk();
    co_return choice;
  }
  NoteImagePendingChoice choice = NoteImagePendingChoice::finishPending;
  int asked = 0;
  std::function<void()> onAsk;
};

// An editor with a note open on a staging area in the build tree; the
// service and the clock are fakes and every task runs on a manual executor.
struct AuthoringBench {
  // Members are initialised in declaration order, not in the order written here: the tree comes
  // before the anchor made in it, and the log before the service that refers to it.
  AuthoringBench()
      : executor_(std::make_shared<ManualExecutor>()),
        anchor_(tree_.make("data")),
        keys_(std::make_shared<KeychainNoteImageStagingKeys>(
            std::make_shared<FakeGenericPasswordStore>())),
        service_(log_) {
    context_ = NoteImageAuthoringContext{
        kSession, "handle-1", "nonce-1", 4, 7, true, NoteImageDocumentKind::raw};
    makeAuthoring();
  }

  // A new authoring object on the same disk and service: a restart.
  void makeAuthoring() {
    // Gives every authoring object a new disk object over the same anchor and keys. Records
    // therefore survive makeAuthoring only through what was really written, as they would a
    // restart.
    auto factory = [this](const fs::path& installation) -> std::shared_ptr<NoteImageStagingIO> {
      // One time closure stays at 50.0, while the other reads wallNow_ on each call, so a test
      // lets time pass for the records by changing that field.
      NoteImageStagingDisk::Environment environment{
          installation, anchor_, keys_, [] { return 50.0; }, [this] { return wallNow_; }};
      return std::make_shared<LoggingDisk>(
          std::make_shared<NoteImageStagingDisk>(environment, executor_), log_);
    };
    NoteImageAuthoring::Services services{
        pasteboard_,
        [](std::span<const std::uint8_t>, std::string_view) {
          // Accepts any bytes as a 640 by 480 image. A case that expects INVALID_MEDIA thus cannot
          // owe it to this probe.
          return std::optional<NoteImageMediaHeader>(NoteImageMediaHeader{1, 640, 480});
        },
        [this] { return wallNow_; }};
    // The new object is built before the assignment destroys the old one, so both exist for a
    // moment; the host and the fakes have to serve either.
    authoring_ = std::make_unique<NoteImageAuthoring>(*executor_, factory, services);
    // A new source object each time, which by identity is another source even though its fields
    // are equal. The closures read the bench when called, so a later change of sourceCurrent_
    // takes effect at the next check.
    source_ = std::make_shared<NoteImageAuthoringSource>(NoteImageAuthoringSource{
        kOrigin, kActor, kWorkspace, kMeeting, anchor_ / "NoteImages",
        [this] { return sourceCurrent_; },
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, ServiceQuery query) {
          return service_.call(std::move(path), std::move(method), std::move(body), std::move(key),
                               std::move(query));
        },
        [this](std::string id, std::string data, std::string key) {
          return service_.upload(std::move(id), std::move(data), std::move(key));
        }});
    authoring_->configure(source_, host_);
  }

  // Shows context_, asks through prompt_ (else windowPrompt_), records what
  // is sent, shown and given back, and answers a restore with
  // restoreAnswer_ (none: refused unasked, as without an editor to ask).
  class ScriptedHost final : public NoteImageAuthoringHost {
   public:
    explicit ScriptedHost(AuthoringBench& b) : b_(b) {}

    // Returns a copy, so a change to context_ is seen at the next call and does not alter a
    // context already taken. That is what lets a test edit the note behind a running paste.
    std::optional<NoteImageAuthoringContext> authoringContext() override { return b_.context_; }
    std::shared_ptr<NoteImagePendingPrompt> pendingImagePrompt() override {
      // prompt_ wins while it is set. With both pointers empty the result is null, which stands
      // for having no window to ask in.
      if (b_.prompt_) return b_.prompt_;
      return b_.windowPrompt_;
    }
    void sendAuthoringFrame(const std::string& type, const json& payload) override {
      b_.sent_.push_back({type, payload});
    }
    void authoringStatus(const std::string& text) override { b_.statuses_.push_back(text); }
    // Not a coroutine itself: the record is noted on the call, and only the answer travels in the
    // returned task. Without an answer the record is not noted, so restored_ stays empty.
    Task<bool> restorePlacement(NoteImageStagingRecord record) override {
      if (!b_.restoreAnswer_) return answerRestore(false);
      b_.restored_.push_back(record);
      return answerRestore(*b_.restoreAnswer_);
    }

   private:
    AuthoringBench& b_;
  };

  static Task<bool> answerRestore(bool answer) { co_return answer; }

  // Sends one paste and runs it to its answer. Returns the payload if exactly one frame was sent
  // and JSON null otherwise, so is_object in a test also checks that there was a single answer. An
  // exception from receive passes to the caller before anything runs.
  json paste(const std::string& message, std::int64_t selection = 3) {
    const std::size_t before = sent_.size();
    authoring_->receive(
        message,
        json{{"name", "REQUEST_IMAGE_PASTE"}, {"href", nullptr}, {"selection_revision", selection}},
        false, std::nullopt);
    // Does not wait out timers: a paste held by an editor that cannot be edited sends nothing here
    // and would give null. Such tests call receive and advance themselves.
    executor_->runUntilIdle();
    if (sent_.size() != before + 1) return nullptr;
    return sent_.back().second;
  }

  std::vector<std::string> requestsAndWrites() const { return log_; }

  // Declared first and so destroyed last, after the authoring and its disk that work inside the
  // directory.
  PrivateTreeForTesting tree_;
  std::shared_ptr<ManualExecutor> executor_;
  fs::path anchor_;
  std::shared_ptr<KeychainNoteImageStagingKeys> keys_;
  // Requests and writes interleaved in the order they happened. Tests note its size before a step
  // to show that the step did nothing, or to look only at what came after.
  std::vector<std::string> log_;
  FakeAttachmentService service_;
  std::shared_ptr<FakePasteboard> pasteboard_ = std::make_shared<FakePasteboard>();
  std::shared_ptr<FakePrompt> prompt_ = std::make_shared<FakePrompt>();
  // The prompt given while prompt_ is none; none: no window.
  std::shared_ptr<NoteImagePendingPrompt> windowPrompt_;
  NoteImageAuthoringContext context_;
  // In milliseconds, starting at the creation time the staging fixtures use.
  std::int64_t wallNow_ = kCreatedAt;
  bool sourceCurrent_ = true;
  // What the editor answers when given a placement back; none: no restorer.
  std::optional<bool> restoreAnswer_;
  std::vector<NoteImageStagingRecord> restored_;
  // Before the authoring: it outlives every authoring that calls it.
  ScriptedHost host_{*this};
  std::shared_ptr<NoteImageAuthoringSource> source_;
  std::unique_ptr<NoteImageAuthoring> authoring_;
  std::vector<std::pair<std::string, json>> sent_;
  std::vector<std::string> statuses_;
};

// Inheriting the bench lets a test use its members directly. Tests that need a clean state for
// each case build benches of their own in a loop.
class NoteImageAuthoringTest : public ::testing::Test, public AuthoringBench {};

TEST_F(NoteImageAuthoringTest, PasteStagesDurablyBeforeEachRequestAndAnswersSuccess) {
  const json result = paste("m-1");
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result["status"], "SUCCESS");
  EXPECT_EQ(result["command_message_id"], "m-1");
  EXPECT_EQ(result["selection_revision"], 3);
  EXPECT_EQ(result["error_code"], nullptr);
  EXPECT_EQ(
      result["attachment"],
      (json{{"id", kAttachment}, {"media_type", "image/png"}, {"width", 640}, {"height", 480}}));
  const std::string meeting = kMeeting;
  // Each UNKNOWN state is on disk before its request leaves, and each ACK follows the reply. A
  // stop at any point thus leaves a record that tells whether a request may have reached the
  // service. The metadata is read once before READY_FOR_PLACEMENT and once more before the answer.
  const std::vector<std::string> expected = {
      "GET /v1/meetings/" + meeting + "/raw-note-image-context",
      "write DURABLE_READY",
      "write BEGIN_UNKNOWN",
      "POST /v1/attachments",
      "write BEGIN_ACK",
      "write UPLOAD_UNKNOWN",
      std::string("PUT /v1/attachments/") + kAttachment + "/content",
      "write UPLOAD_ACK",
      "write COMPLETE_UNKNOWN",
      std::string("POST /v1/attachments/") + kAttachment + "/complete",
      "write COMPLETE_ACK",
      std::string("GET /v1/attachments/") + kAttachment + "/image-metadata",
      "write READY_FOR_PLACEMENT",
      std::string("GET /v1/attachments/") + kAttachment + "/image-metadata",
  };
  EXPECT_EQ(requestsAndWrites(), expected);
  const auto image = png();
  EXPECT_EQ(service_.uploadedBytes, std::string(image.begin(), image.end()));
  EXPECT_FALSE(authoring_->busy());
  ASSERT_EQ(authoring_->records().size(), 1u);
  // Success means uploaded and handed to the editor, not yet part of the note; the record waits
  // here until a save that inserts the image moves it on.
  EXPECT_EQ(authoring_->records().begin()->second.state(), State::placementReady);
  EXPECT_TRUE(statuses_.empty());
}

// A reply lost after the service did the work leaves the record in doubt on
// disk; after a restart the next paste offers it, resends with the same
// key, and the service holds one attachment.
TEST_F(NoteImageAuthoringTest, RepeatsAndMalformedCommands) {
  const json first = paste("m-1");
  ASSERT_EQ(first["status"], "SUCCESS");
  // Covers requests and writes alike, so an unchanged size shows that the repetition reached
  // neither the service nor the disk.
  const auto requests = log_.size();
  EXPECT_EQ(paste("m-1"), first) << "a repetition gets the remembered answer";
  EXPECT_EQ(log_.size(), requests) << "and starts nothing";
  // The same message id with selection revision 4 instead of the default 3 is a different command.
  // It must throw rather than get the remembered answer or start a second paste.
  EXPECT_THROW(paste("m-1", 4), BridgeFailure);

  // A valid payload. Each bad one below differs from it in a single field, so a refusal can be
  // traced to that field.
  const json good = {{"name", "REQUEST_IMAGE_PASTE"}, {"href", nullptr}, {"selection_revision", 0}};
  std::vector<json> malformed;
  // 9007199254740992 is 2^53, one more than the largest integer a JavaScript number holds without
  // ambiguity. The others are a fraction, a string in place of a number, an unknown command name
  // and a href that is not null.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, json>>{{"selection_revision", 9007199254740992},
                                                 {"selection_revision", 1.5},
                                                 {"selection_revision", "1"},
                                                 {"name", "REQUEST_IMAGE_COPY"},
                                                 {"href", "x"}}) {
    json bad = good;
    bad[key] = value;
    malformed.push_back(bad);
  }
  // A missing href is not the same as a null one: the key has to be present.
  json noHref = good;
  noHref.erase("href");
  malformed.push_back(noHref);
  int id = 0;
  for (const auto& payload : malformed) {
    try {
      authoring_->receive("bad-" + std::to_string(++id), payload, false, std::nullopt);
      ADD_FAILURE() << payload.dump();
    } catch (const BridgeFailure& failure) {
      EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame) << payload.dump();
    }
  }
  try {
    // The payload is valid and the id is new, but the frame is flagged as a duplicate. With no
    // remembered answer for that id there is nothing to repeat, so it is refused as a bad frame.
    authoring_->receive("new-but-duplicate", good, true, std::nullopt);
    ADD_FAILURE();
  } catch (const BridgeFailure& failure) {
    EXPECT_EQ(failure.kind(), BridgeFailure::Kind::badFrame);
  }
}

TEST_F(NoteImageAuthoringTest, CommandsThatCannotStartAreRejected) {
  authoring_->receive(
      "import",
      json{{"name", "REQUEST_IMAGE_IMPORT"}, {"href", nullptr}, {"selection_revision", 1}}, false,
      std::nullopt);
  // The refusal is sent from inside receive; the executor has not run yet.
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].second["status"], "REJECTED");
  EXPECT_EQ(sent_[0].second["error_code"], "SELECTION_CHANGED");
  EXPECT_EQ(
      statuses_.back(),
      "表示対象が変わったため画像の表示を止めました。現在の画像を選び直してください。（確認コード: "
      "SELECTION_CHANGED）");

  // A second paste while the first runs.
  authoring_->receive(
      "first", json{{"name", "REQUEST_IMAGE_PASTE"}, {"href", nullptr}, {"selection_revision", 1}},
      false, std::nullopt);
  // Busy from the moment receive returns, before the executor has run any of the work, so a second
  // command cannot slip in between.
  EXPECT_TRUE(authoring_->busy());
  EXPECT_FALSE(authoring_->canDrop());
  authoring_->receive(
      "second", json{{"name", "REQUEST_IMAGE_PASTE"}, {"href", nullptr}, {"selection_revision", 1}},
      false, std::nullopt);
  // Answered at once, under its own id. The first paste is not disturbed and still ends in SUCCESS
  // below.
  EXPECT_EQ(sent_.back().second["command_message_id"], "second");
  EXPECT_EQ(sent_.back().second["error_code"], "SELECTION_CHANGED");
  executor_->runUntilIdle();
  EXPECT_EQ(authoring_->commandResults().at("first")["status"], "SUCCESS");

  // A read-only note refuses drops and pastes alike, although no paste is running any more.
  context_.editable = false;
  EXPECT_FALSE(authoring_->canDrop());
  EXPECT_EQ(paste("read-only")["error_code"], "SELECTION_CHANGED");
}

TEST_F(NoteImageAuthoringTest, RetireAnswersCanceledAndSilencesTheTask) {
  authoring_->receive(
      "m-1", json{{"name", "REQUEST_IMAGE_PASTE"}, {"href", nullptr}, {"selection_revision", 2}},
      false, std::nullopt);
  // Retires from within the begin request, when BEGIN_UNKNOWN is already on disk and the reply has
  // not yet come back. This is the moment at which a late reply could still be recorded.
  service_.onRequest = [this](const std::string& path) {
    if (path == "/v1/attachments") authoring_->retire();
  };
  executor_->runUntilIdle();
  // One frame in all: retire gives the CANCELED answer, and the task left behind adds neither a
  // second answer nor a status text.
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].second["status"], "CANCELED");
  EXPECT_EQ(sent_[0].second["error_code"], "USER_CANCELED");
  EXPECT_TRUE(statuses_.empty());
  EXPECT_FALSE(authoring_->busy());
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "write BEGIN_ACK"), 0)
      << "a reply after the retirement is not recorded";
}

TEST_F(NoteImageAuthoringTest, FailuresAnswerRejectedWithTheirCode) {
  struct Case {
    const char* name;
    std::function<void(AuthoringBench&)> arrange;
    const char* code;
    // Whether the failure comes after the image was written to disk. Refusals over the context or
    // the clipboard must leave nothing staged; those during the upload keep the record.
    bool staged;
  };
  const Case cases[] = {
      {"context of another meeting",
       [](AuthoringBench& b) { b.service_.contextMeeting = kOtherNote; }, "SELECTION_CHANGED",
       false},
      {"context with an extra key",
       [](AuthoringBench& b) {
         b.service_.contextExtra = {{"x", 1}};
       },
       "SELECTION_CHANGED", false},
      {"clipboard changed while read",
       [](AuthoringBench& b) { b.pasteboard_->changeWhileReading = true; }, "SELECTION_CHANGED",
       false},
      {"no image on the clipboard", [](AuthoringBench& b) { b.pasteboard_->image_.reset(); },
       "INVALID_MEDIA", false},
      {"JPEG bytes labelled PNG",
       [](AuthoringBench& b) {
         // FF D8 FF opens a JPEG, so the bytes contradict the declared type. As the probe accepts
         // anything, the refusal has to come from comparing the two.
         b.pasteboard_->image_ = PastedImage{{0xFF, 0xD8, 0xFF, 0xE0, 0, 1}, "image/png"};
       },
       "INVALID_MEDIA", false},
      {"the note stopped being current while uploading",
       [](AuthoringBench& b) {
         // Flips the source during the complete request. The earlier checks have passed by then,
         // so the change must be noticed by a check made after that reply.
         b.service_.onRequest = [&b](const std::string& path) {
           if (path.ends_with("/complete")) b.sourceCurrent_ = false;
         };
       },
       "SELECTION_CHANGED", true},
      {"edited while uploading",
       [](AuthoringBench& b) {
         b.service_.onRequest = [&b](const std::string& path) {
           if (path.ends_with("/complete")) b.context_.localRevision += 1;
         };
       },
       "SELECTION_CHANGED", true},
  };
  for (const auto& c : cases) {
    // A bench per case, because the hooks and changed fields of one case would carry over into the
    // next.
    AuthoringBench bench;
    c.arrange(bench);
    const json result = bench.paste("m");
    ASSERT_TRUE(result.is_object()) << c.name;
    EXPECT_EQ(result["status"], "REJECTED") << c.name;
    EXPECT_EQ(result["error_code"], c.code) << c.name;
    const bool staged = std::count(bench.log_.begin(), bench.log_.end(), "write DURABLE_READY") > 0;
    EXPECT_EQ(staged, c.staged) << c.name;
  }
}

TEST_F(NoteImageAuthoringTest, PendingPromptChoices) {
  // Leaves a record in doubt after the upload, which every paste below finds pending.
  service_.loseReplyOf = "upload";
  ASSERT_EQ(paste("lost")["error_code"], "IMAGE_STORAGE_UNAVAILABLE");

  prompt_->choice = NoteImagePendingChoice::cancel;
  const json canceled = paste("cancel");
  EXPECT_EQ(canceled["status"], "CANCELED");
  EXPECT_EQ(canceled["error_code"], "USER_CANCELED");

  // The user edits while the prompt is up: whatever the choice, the note moved on.
  prompt_->choice = NoteImagePendingChoice::finishPending;
  // Edits the note between question and answer. The choice alone would resume the image, so the
  // refusal shows that the context is checked again after the prompt returns.
  prompt_->onAsk = [this] { context_.localRevision += 1; };
  EXPECT_EQ(paste("edited")["error_code"], "SELECTION_CHANGED");
  prompt_->onAsk = nullptr;

  prompt_->choice = NoteImagePendingChoice::chooseNew;
  // The new image gets a record of its own beside the pending one, hence two.
  const json fresh = paste("new");
  EXPECT_EQ(fresh["status"], "SUCCESS");
  EXPECT_EQ(authoring_->records().size(), 2u) << "the pending record stays";

  // windowPrompt_ is unset as well, so there is nobody to ask. The paste is refused; it neither
  // resumes nor passes over the pending image unasked.
  prompt_ = nullptr;
  EXPECT_EQ(paste("no-window")["error_code"], "SELECTION_CHANGED");
}

// The edit id serves as the placement key of the staged record, and operation looks up the save's
// operation by it.
constexpr const char* kEditID = "5b6f1f9e-1d7e-4a43-9a3a-0b6c1f8e2a11";
constexpr const char* kSaveOperation = "c3a1b2d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

// Builds a save whose actor, workspace, meeting, session and handle match the bench's. The
// lifetime id is random, so two calls give owners that differ in it; a test that repeats one save
// keeps the envelope and passes it again.
NoteSaveEnvelope saveOf(json body, const char* editID = kEditID,
                        const char* operation = kSaveOperation) {
  NoteSaveRecoveryOwner owner{1,
                              NativeSessionLifetime{crypto::UUID::random(), 1},
                              kActor,
                              kWorkspace,
                              1,
                              kSession,
                              "handle-1",
                              kMeeting,
                              NoteKind::raw,
                              1};
  return NoteSaveEnvelope(body, editID, 8, owner, operation);
}

TEST_F(NoteImageAuthoringTest, SavesPlaceConfirmAndRetireTheStagedImage) {
  ASSERT_EQ(paste("m-1")["status"], "SUCCESS");
  // A copy of the record's key, which stays usable while the table changes. The state closure
  // below looks the record up anew each time for the same reason.
  const auto intent = authoring_->records().begin()->first;
  const auto save = saveOf(placementBody());
  const auto state = [&] { return authoring_->records().at(intent).state(); };
  const auto writes = [&] {
    return std::count_if(log_.begin(), log_.end(),
                         [](const auto& e) { return e.starts_with("write"); });
  };

  // The staged record is marked in doubt before the save could be sent, so that a lost reply to
  // the save can be recognised later.
  runTaskForTesting(*executor_, authoring_->prepare(save));
  EXPECT_EQ(state(), State::placementUnknown);
  EXPECT_EQ(log_.back(), "write PLACEMENT_UNKNOWN");
  EXPECT_EQ(authoring_->operation(kEditID), kSaveOperation);
  const auto before = writes();
  runTaskForTesting(*executor_, authoring_->prepare(save));
  EXPECT_EQ(writes(), before) << "a retry of the same save writes nothing";

  // Another save that inserts the same image while it is in doubt.
  const auto other = saveOf(placementBody(), "0d2c5a8e-7b1f-4c3d-9e2a-6f5b4c3d2e1f");
  EXPECT_EQ(failureOf([&] { runTaskForTesting(*executor_, authoring_->prepare(other)); }),
            NoteImageStagingFailure::Kind::stale);
  // Here the edit id is the same and the body differs. A retry is recognised by both together, so
  // this is not taken for one.
  json changed = placementBody();
  changed["base_order_version"] = 3;
  EXPECT_EQ(failureOf([&] { runTaskForTesting(*executor_, authoring_->prepare(saveOf(changed))); }),
            NoteImageStagingFailure::Kind::stale)
      << "the same edit id with another body";

  // The saved note holds an image block, but with another attachment id. The failure leaves the
  // record in doubt, so the right reply can still settle it below.
  EXPECT_EQ(failureOf([&] {
              runTaskForTesting(
                  *executor_, authoring_->acknowledge(savedNote(5, imageBlock(kOtherNote)), save));
            }),
            NoteImageStagingFailure::Kind::corrupt)
      << "a reply without the inserted image";
  EXPECT_EQ(state(), State::placementUnknown);

  runTaskForTesting(*executor_, authoring_->acknowledge(savedNote(5), save));
  EXPECT_EQ(state(), State::committed);
  EXPECT_EQ(log_.back(), "write COMMITTED");
  // Acknowledging the same reply twice must not throw, though the record is already committed.
  runTaskForTesting(*executor_, authoring_->acknowledge(savedNote(5), save));

  // Not a task to await: the record is retired by work on the executor, so the table is checked
  // only after that has run.
  authoring_->applied(save);
  executor_->runUntilIdle();
  EXPECT_TRUE(authoring_->records().empty());
  // The restart reads the disk afresh, which shows that the record is gone there too and not just
  // from the table in memory.
  makeAuthoring();
  EXPECT_EQ(paste("after")["status"], "SUCCESS");
  EXPECT_EQ(prompt_->asked, 0) << "the committed image left nothing pending";
}

TEST_F(NoteImageAuthoringTest, NeitherAPlacedNorAnExpiredImageIsOffered) {
  // Placed by a save whose editor has not applied it yet: committed, still
  // in the table.
  ASSERT_EQ(paste("placed")["status"], "SUCCESS");
  // applied is left out on purpose, so the committed record stays in the table while the next
  // paste looks for something to offer.
  const auto save = saveOf(placementBody());
  runTaskForTesting(*executor_, authoring_->prepare(save));
  runTaskForTesting(*executor_, authoring_->acknowledge(savedNote(5), save));
  ASSERT_EQ(authoring_->records().begin()->second.state(), State::committed);
  EXPECT_EQ(paste("after a placed one")["status"], "SUCCESS");
  EXPECT_EQ(prompt_->asked, 0);

  // Left in doubt, then a day passes.
  AuthoringBench later;
  later.service_.loseReplyOf = "upload";
  ASSERT_EQ(later.paste("lost")["error_code"], "IMAGE_STORAGE_UNAVAILABLE");
  // 25 hours, or 90,000,000 ms: one hour more than a day. The record in doubt has expired, so the
  // paste takes the new image without asking.
  later.wallNow_ += 25LL * 3600 * 1000;
  EXPECT_EQ(later.paste("a day later")["status"], "SUCCESS");
  EXPECT_EQ(later.prompt_->asked, 0);
}

TEST_F(NoteImageAuthoringTest, AnImageAlreadyInASaveIsGivenBackToTheEditor) {
  ASSERT_EQ(paste("m-1")["status"], "SUCCESS");
  // Leaves the record in PLACEMENT_UNKNOWN: the service may or may not hold the image already, so
  // it cannot simply be offered for a second insertion.
  runTaskForTesting(*executor_, authoring_->prepare(saveOf(placementBody())));
  // The save's reply was lost, then the program restarted.
  struct Case {
    const char* name;
    std::optional<bool> answer;
    const char* status;
    const char* code;
  };
  // Even when the editor takes the image back, the paste answers CANCELED, since the image returns
  // through restorePlacement and not as the attachment of this command.
  const Case cases[] = {
      {"the editor takes it back", true, "CANCELED", "USER_CANCELED"},
      {"the editor refuses", false, "REJECTED", "SELECTION_CHANGED"},
      {"no editor to ask", std::nullopt, "REJECTED", "SELECTION_CHANGED"},
  };
  for (const Case& c : cases) {
    restoreAnswer_ = c.answer;
    restored_.clear();
    // Restarts in each round, so the record is found on disk every time; the rounds before it must
    // not have used it up.
    makeAuthoring();
    const std::size_t requests = log_.size();
    const json result = paste(std::string("again: ") + c.name);
    EXPECT_EQ(result["status"], c.status) << c.name;
    EXPECT_EQ(result["error_code"], c.code) << c.name;
    ASSERT_EQ(restored_.size(), c.answer ? 1u : 0u) << c.name;
    if (c.answer) {
      // The record carries the edit id and the whole body of the save, which is what the editor
      // needs to repeat that save rather than make a new one.
      EXPECT_EQ(restored_[0].placementKey(), kEditID);
      EXPECT_EQ(*restored_[0].placementBody(), placementBody());
    }
    // Looks only at entries of this paste. The request for the note context may be among them, as
    // its path lies under /v1/meetings; uploading or reading an attachment may not.
    for (std::size_t i = requests; i < log_.size(); ++i)
      EXPECT_FALSE(log_[i].find("/v1/attachments") != std::string::npos)
          << c.name << ": " << log_[i];
  }
}

TEST_F(NoteImageAuthoringTest, SavesOfAnotherDocumentOrWithoutImagesPlaceNothing) {
  ASSERT_EQ(paste("m-1")["status"], "SUCCESS");
  const auto before = log_.size();
  // An insertion whose image_attachment_id is null, so the save has no image that could match the
  // staged one.
  json paragraphOnly = placementBody(json::array({insertOperation(
      {{"id", kBlock},
       {"parent_id", nullptr},
       {"kind", "PARAGRAPH"},
       {"level", nullptr},
       {"checked", nullptr},
       {"inlines", json::array({{{"text", "x"}, {"marks", json::array()}, {"href", nullptr}}})},
       {"image_attachment_id", nullptr}})}));
  runTaskForTesting(*executor_, authoring_->prepare(saveOf(paragraphOnly)));
  runTaskForTesting(*executor_, authoring_->acknowledge(savedNote(5), saveOf(paragraphOnly)));
  // saveOf still names "handle-1", so the next save belongs to the earlier binding and must leave
  // the record alone, though its body does insert the image.
  context_.handle = "handle-2";  // the editor rebound
  runTaskForTesting(*executor_, authoring_->prepare(saveOf(placementBody())));
  EXPECT_EQ(log_.size(), before);
  EXPECT_EQ(authoring_->records().begin()->second.state(), State::placementReady);
}

TEST(NoteImageAuthoring, ResumesFromEachInDoubtStateWithTheSameKeys) {
  for (const char* step : {"begin", "upload", "complete"}) {
    SCOPED_TRACE(step);
    AuthoringBench bench;
    // Each round stops at a different step, with the work done at the service and the record still
    // in the UNKNOWN state of that step.
    bench.service_.loseReplyOf = step;
    const json failed = bench.paste("lost");
    ASSERT_TRUE(failed.is_object());
    EXPECT_EQ(failed["status"], "REJECTED");
    EXPECT_EQ(failed["error_code"], "IMAGE_STORAGE_UNAVAILABLE");
    ASSERT_EQ(bench.statuses_.size(), 1u);
    EXPECT_EQ(
        bench.statuses_.back(),
        "画像の取得結果を確認できません。接続と画像の保存状態を確認してください。（確認コード: "
        "IMAGE_STORAGE_UNAVAILABLE）");
    // A copy, because the resume overwrites keys in the service's map. After a loss at "begin" it
    // holds one key, at "upload" two, at "complete" three.
    const auto keysBefore = bench.service_.keysSeen;

    bench.makeAuthoring();
    bench.pasteboard_->image_.reset();  // the resumed image comes from disk, not the clipboard
    const json resumed = bench.paste("resume");
    ASSERT_TRUE(resumed.is_object());
    EXPECT_EQ(resumed["status"], "SUCCESS");
    EXPECT_EQ(bench.prompt_->asked, 1);
    EXPECT_EQ(bench.service_.attachmentsCreated, 1);
    // Compares only the steps reached before the loss. Later ones are sent for the first time on
    // resume and have no earlier key to match.
    for (const auto& [name, key] : keysBefore) {
      EXPECT_EQ(bench.service_.keysSeen[name], key) << name;
    }
  }
}

// A save of earlier typing that is in flight when the upload ends holds the
// editor only for a moment: the finished image waits for it instead of being
// left uploaded but unplaced, and a paste refused meanwhile leaves the first
// one alone. The next save places it.
TEST_F(NoteImageAuthoringTest, AFinishedUploadWaitsForASaveInFlightAndIsPlaced) {
  const json command = {
      {"name", "REQUEST_IMAGE_PASTE"}, {"href", nullptr}, {"selection_revision", 7}};
  // The editor is held from the complete request on, so the upload ends with the note unedited but
  // not editable.
  service_.onRequest = [this](const std::string& path) {
    if (path.ends_with("/complete")) context_.editable = false;  // the autosave starts
  };
  authoring_->receive("first", command, false, std::nullopt);
  executor_->runUntilIdle();
  EXPECT_TRUE(sent_.empty()) << "no answer while the editor is held";
  EXPECT_TRUE(authoring_->busy());

  authoring_->receive("second", command, false, std::nullopt);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].second["command_message_id"], "second");
  EXPECT_EQ(sent_[0].second["error_code"], "SELECTION_CHANGED");

  // Two seconds pass without an answer, then one more with the editor free is enough. The wait
  // looks again as time moves on and needs no signal from the editor.
  executor_->advance(std::chrono::seconds(2));
  EXPECT_EQ(sent_.size(), 1u) << "still held";
  context_.editable = true;  // the save returned
  executor_->advance(std::chrono::seconds(1));
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].second["command_message_id"], "first");
  EXPECT_EQ(sent_[1].second["status"], "SUCCESS");
  EXPECT_EQ(sent_[1].second["attachment"]["id"], kAttachment);
  EXPECT_FALSE(authoring_->busy());
  // The refused second paste created no attachment.
  EXPECT_EQ(service_.attachmentsCreated, 1);

  const auto intent = authoring_->records().begin()->first;
  const auto save = saveOf(placementBody());
  runTaskForTesting(*executor_, authoring_->prepare(save));
  runTaskForTesting(*executor_, authoring_->acknowledge(savedNote(5), save));
  EXPECT_EQ(authoring_->records().at(intent).state(), State::committed);
}

// The wait is bounded and still notices the note moving on: an editor held
// for good, or edited meanwhile, answers REJECTED and keeps the record staged
// for the next command to offer.
TEST(NoteImageAuthoring, AHeldEditorEndsTheWaitWhenItLastsOrTheNoteIsEdited) {
  struct Case {
    const char* name;
    // Called once the upload is done and the paste is waiting, so the change falls within the wait
    // and not within a request.
    std::function<void(AuthoringBench&)> whileHeld;
  };
  const Case cases[] = {
      {"held for good", [](AuthoringBench&) {}},
      {"edited while held", [](AuthoringBench& b) { b.context_.localRevision += 1; }},
      {"rebound while held", [](AuthoringBench& b) { b.context_.nonce = "nonce-2"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthoringBench bench;
    bench.service_.onRequest = [&bench](const std::string& path) {
      if (path.ends_with("/complete")) bench.context_.editable = false;
    };
    bench.authoring_->receive(
        "m", json{{"name", "REQUEST_IMAGE_PASTE"}, {"href", nullptr}, {"selection_revision", 7}},
        false, std::nullopt);
    bench.executor_->runUntilIdle();
    c.whileHeld(bench);
    // Longer than the wait may last. Without such a limit the first case would stay busy for good.
    bench.executor_->advance(std::chrono::seconds(60));
    if (std::string(c.name) == "rebound while held") {
      EXPECT_TRUE(bench.sent_.empty()) << "a command of another binding is not answered";
    } else {
      ASSERT_EQ(bench.sent_.size(), 1u);
      EXPECT_EQ(bench.sent_[0].second["status"], "REJECTED");
      EXPECT_EQ(bench.sent_[0].second["error_code"], "SELECTION_CHANGED");
    }
    // Holds in all three cases: the end of the wait frees the authoring for the next command, and
    // the uploaded image stays staged.
    EXPECT_FALSE(bench.authoring_->busy());
    ASSERT_EQ(bench.authoring_->records().size(), 1u);
    EXPECT_EQ(bench.authoring_->records().begin()->second.state(), State::placementReady);
  }
}

// An image uploaded but left unplaced (here: the note was edited while it
// uploaded) is offered by the next paste through the alert; 同じ操作を確認
// answers the paste with the same attachment, without a new upload.
TEST_F(NoteImageAuthoringTest, TheNextPasteOffersAnUnplacedImageThroughTheAlert) {
  FakeAlertPresenter alerts;
  // The scripted prompt would win over the alert, so it has to go before the host hands out
  // windowPrompt_.
  prompt_ = nullptr;
  windowPrompt_ = std::make_shared<AlertNoteImagePendingPrompt>(*executor_, alerts);
  authoring_->configure(source_, host_);
  // Edits the note during the complete request: the upload succeeds, the answer is refused, and
  // the record is left ready but unplaced.
  service_.onRequest = [this](const std::string& path) {
    if (path.ends_with("/complete")) context_.localRevision += 1;
  };
  ASSERT_EQ(paste("edited")["error_code"], "SELECTION_CHANGED");
  service_.onRequest = nullptr;
  // The first paste had nothing pending, so it asked nothing.
  EXPECT_TRUE(alerts.requests().empty());

  // Queued before the paste, as the alert is answered while paste runs the executor. The first
  // choice is the button 同じ操作を確認.
  alerts.script(AlertChoice::first);
  pasteboard_->image_.reset();  // the offered image comes from disk
  const json resumed = paste("again");
  EXPECT_EQ(resumed["status"], "SUCCESS");
  EXPECT_EQ(resumed["attachment"]["id"], kAttachment);
  EXPECT_EQ(service_.attachmentsCreated, 1);
  ASSERT_EQ(alerts.requests().size(), 1u);
  // The button order carries meaning: the answer comes back as first to fourth, and the prompt
  // maps it by position. Moving a label without changing the mapping would, for instance, let
  // キャンセル discard the image.
  EXPECT_EQ(alerts.requests()[0],
            (AlertRequest{"保留中の画像があります",
                          "前回の同じ画像操作の保存結果を確認できます。新しい画像を選んでも、"
                          "前回の記録は削除しません。",
                          "同じ操作を確認", "新しい画像を選ぶ", "キャンセル", "破棄"}));
}

// Two pastes refused because the note was edited while each uploaded fill
// the staging area: a third image does not fit, and would not for a day.
// 破棄 gives the offered image up for good, and the new one takes its room;
// the next paste offers only the image still kept, after a restart too.
TEST_F(NoteImageAuthoringTest, AnOfferedImageGivenUpMakesRoomForTheNewOne) {
  service_.onRequest = [this](const std::string& path) {
    if (path.ends_with("/complete")) context_.localRevision += 1;
  };
  ASSERT_EQ(paste("first")["error_code"], "SELECTION_CHANGED");
  // The second paste finds the first image pending, so it needs this choice to stage an image of
  // its own.
  prompt_->choice = NoteImagePendingChoice::chooseNew;
  ASSERT_EQ(paste("second")["error_code"], "SELECTION_CHANGED");
  service_.onRequest = nullptr;
  ASSERT_EQ(authoring_->records().size(), 2u);
  // The choice is still to take a new image. Both records stay, and there is no room for a third.
  EXPECT_EQ(paste("full")["error_code"], "IMAGE_STAGING_QUOTA");

  prompt_->choice = NoteImagePendingChoice::discardPending;
  const int asked = prompt_->asked;
  const json placed = paste("room");
  EXPECT_EQ(prompt_->asked, asked + 1);
  EXPECT_EQ(placed["status"], "SUCCESS");
  std::vector<State> states;
  for (const auto& [intent, record] : authoring_->records()) states.push_back(record.state());
  // Two were held, one was given up and the new one was added: 2 - 1 + 1 = 2.
  EXPECT_EQ(states, (std::vector<State>(2, State::placementReady))) << "one given up";

  // After a restart the disk offers the one kept, not the one given up.
  makeAuthoring();
  prompt_->choice = NoteImagePendingChoice::cancel;
  prompt_->asked = 0;
  EXPECT_EQ(paste("after")["status"], "CANCELED");
  // One question, although two unplaced records are on disk; cancelling ends the paste and removes
  // neither.
  EXPECT_EQ(prompt_->asked, 1);
  EXPECT_EQ(authoring_->records().size(), 2u);
}

// Each answer of the alert as the pipeline takes it, and a question
// withdrawn before its turn came is never shown.
TEST(AlertNoteImagePendingPrompt, MapsEachAnswerAndShowsNothingOnceWithdrawn) {
  ManualExecutor executor;
  FakeAlertPresenter alerts;
  AlertNoteImagePendingPrompt prompt(executor, alerts);
  const std::pair<AlertChoice, NoteImagePendingChoice> answers[] = {
      {AlertChoice::first, NoteImagePendingChoice::finishPending},
      {AlertChoice::second, NoteImagePendingChoice::chooseNew},
      {AlertChoice::third, NoteImagePendingChoice::cancel},
      {AlertChoice::fourth, NoteImagePendingChoice::discardPending}};
  // One scripted answer for each question. All four are covered, so a mix-up between giving up the
  // image and merely cancelling would show.
  for (const auto& [answer, expected] : answers) {
    alerts.script(answer);
    EXPECT_EQ(runTaskForTesting(executor, prompt.ask()), expected);
  }
  EXPECT_EQ(alerts.requests().size(), 4u);

  // The question's job on a loop of its own, to withdraw it before it runs.
  ManualExecutor shows;
  AlertNoteImagePendingPrompt later(shows, alerts);
  TaskScope scope(executor);
  bool finished = false;
  // The prompt and the flag are passed as parameters, not captured: the closure is a temporary,
  // and a coroutine that used its captures after suspending would read a destroyed object.
  const TaskHandle asking =
      scope.spawn([](AlertNoteImagePendingPrompt& p, bool& done) -> Task<void> {
        co_await p.ask();
        done = true;
      }(later, finished));
  executor.runUntilIdle();  // the task asks and waits
  asking.cancel();
  // Lets the cancelled task unwind before the prompt's own executor gets its turn, so the queued
  // job finds the question already withdrawn.
  executor.runUntilIdle();
  shows.runUntilIdle();
  // Cancellation ends the task at the co_await; the line that sets the flag is not reached.
  EXPECT_FALSE(finished);
  EXPECT_EQ(alerts.requests().size(), 4u) << "the withdrawn question was not shown";
}

}  // namespace
}  // namespace norvale
