#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "base/log/LogCapture.h"
#include "features/drafts/rules/DraftFailure.h"
#include "features/drafts/rules/SealedDraftEditor.h"

namespace norvale {
namespace sealed_draft_editor_test {

struct NoteTag;
using NoteFailure = DraftFailure<NoteTag>;

struct NoteMutationFailure : std::exception {
  enum class Kind { unknown };
  explicit NoteMutationFailure(Kind) {}
};

struct NoteRequest {
  std::string key = crypto::UUID::random().lowercaseString();
  std::int64_t baseVersion = 0;
  bool operator==(const NoteRequest&) const = default;
};

// Text whose trailing blanks do not count, and that may not be empty.
struct NoteFields {
  std::string text = "下書き";
  void validateRaw() const {
    if (text.empty()) throw NoteFailure(NoteFailure::Kind::invalid);
  }
  NoteFields normalized() const {
    return NoteFields{text.substr(0, text.find_last_not_of(' ') + 1)};
  }
  bool operator==(const NoteFields&) const = default;
};

// The least a record needs to be edited: an id, its fields, the sequences,
// the item it names, what the service acknowledged and its one pending
// request.
struct NoteRecord {
  crypto::UUID id = crypto::UUID::random();
  NoteFields fields;
  std::int64_t draftSeq = 0;
  std::int64_t durableSeq = 0;
  std::int64_t acknowledgedSeq = 0;
  std::optional<std::string> itemId;
  std::optional<NoteFields> acknowledgedFields;
  std::optional<NoteRequest> pending;
  void validate() const {}
};

template <bool Repeats>
struct NoteTraits {
  using Record = NoteRecord;
  using Fields = NoteFields;
  using Request = NoteRequest;
  using Failure = NoteFailure;
  using MutationFailure = NoteMutationFailure;
  static constexpr log::Domain logDomain = log::Domain::recipes;
  static constexpr const char* draftName = "note";
  static constexpr bool repeatsCloseRequest = Repeats;
  static void markDurable(Record& record) { record.durableSeq = record.draftSeq; }
};

// An editor whose own part is only to count what the core asks of it and
// to hand the core's protected steps to the test.
template <bool Repeats = true>
class NoteEditor final : public SealedDraftEditor<NoteTraits<Repeats>> {
  using Core = SealedDraftEditor<NoteTraits<Repeats>>;

 public:
  using typename Core::Acknowledgement;
  using typename Core::Edit;
  using typename Core::ItemRead;
  using typename Core::Outcome;

  NoteEditor(NoteRecord record, std::unique_ptr<typename Core::Host> host)
      : Core(std::move(record), std::move(host)) {}

  // An edit the page delivered, kept in memory only.
  void edit(std::int64_t sequence) { this->record_.draftSeq = sequence; }
  // Another request takes the pending one's place.
  void replacePending() { this->record_.pending = NoteRequest{}; }
  bool storeWhileLive(std::int64_t sequence) {
    NoteRecord next = this->record_;
    next.draftSeq = sequence;
    return Core::storeWhileLive(next);
  }
  Task<std::optional<Outcome>> sendPending() { return Core::sendPending(); }
  Task<ItemRead> readItem(std::string itemID) { return Core::readItem(std::move(itemID)); }
  typename Core::Edit acceptEdit(std::int64_t sequence, const NoteFields& fields, bool settled) {
    return Core::acceptEdit(sequence, fields, settled);
  }
  void requireReplyTo(const NoteRequest& sent, const Acknowledgement& reply) const {
    Core::requireReplyTo(sent, reply);
  }

  int notStored = 0;
  // The record's draft sequence each time the core said a later one came.
  std::vector<std::int64_t> editedAt;

 private:
  void closeNotStored() override { ++notStored; }
  void pageEdited() override { editedAt.push_back(this->record_.draftSeq); }
};

class SealedDraftEditorTest : public ::testing::Test {
 protected:
  using Acknowledgement = NoteEditor<>::Acknowledgement;

  // The editor's host: a store that fails on demand (or ends the authority
  // at a given sequence), the authority the test flips, replies given by
  // hand, and the changes counted.
  template <bool Repeats>
  class FakeHost final : public SealedDraftEditorHost<NoteTraits<Repeats>> {
   public:
    explicit FakeHost(SealedDraftEditorTest& test) : test_(test) {}
    void persist(const NoteRecord& record) override {
      if (test_.failStores) throw std::runtime_error("disk full");
      test_.stored.push_back(record);
      if (test_.stopsAt && record.draftSeq >= *test_.stopsAt) test_.current = false;
    }
    bool current() const override { return test_.current; }
    Task<Acknowledgement> send(NoteRequest, std::function<bool()>) override {
      return awaitReply(test_.reply);
    }
    Task<Acknowledgement> readCurrent(std::string itemID) override {
      test_.reads.push_back(itemID);
      return awaitReply(test_.readReply);
    }
    void editorChanged() override { ++test_.changes; }
    void closeInvalidated() override {}

   private:
    SealedDraftEditorTest& test_;
  };

  template <bool Repeats = true>
  std::unique_ptr<NoteEditor<Repeats>> make(NoteRecord record = {}) {
    return std::make_unique<NoteEditor<Repeats>>(std::move(record),
                                                 std::make_unique<FakeHost<Repeats>>(*this));
  }

  using Outcome = NoteEditor<>::Outcome;
  using ItemRead = NoteEditor<>::ItemRead;

  static Task<Acknowledgement> awaitReply(std::optional<Completion<Acknowledgement>>& slot) {
    co_return co_await CompletionAwaiter<Acknowledgement>(
        [&slot](Completion<Acknowledgement> completion, const TaskContext&) {
          slot.emplace(std::move(completion));
          return std::function<void()>();
        });
  }

  // Starts a send of `editor`'s pending request; its outcome lands in
  // `outcome` once the reply is given.
  void startSend(NoteEditor<>& editor) {
    scope.spawn(
        [](NoteEditor<>& editor, std::optional<std::optional<Outcome>>& outcome) -> Task<void> {
          outcome = co_await editor.sendPending();
        }(editor, outcome));
    executor.runUntilIdle();
  }

  ManualExecutor executor;
  TaskScope scope{executor};
  bool failStores = false;
  bool current = true;
  std::optional<std::int64_t> stopsAt;  // the draft sequence whose store ends the authority
  std::vector<NoteRecord> stored;
  int changes = 0;
  std::optional<Completion<Acknowledgement>> reply;
  std::optional<std::optional<Outcome>> outcome;
  std::vector<std::string> reads;
  std::optional<Completion<Acknowledgement>> readReply;
};

// The close's one exit for a store that fails: no ticket, the editor's own
// account given once with a signal and a log line, the store's error passed
// on, and the request kept so the page's same answer closes once the store
// works again.
TEST_F(SealedDraftEditorTest, AStoreFailingAtCloseGrantsNothingAndKeepsTheRequest) {
  log::LogCaptureForTesting capture;
  auto editor = make();
  const std::optional<crypto::UUID> request = editor->requestClose();
  ASSERT_TRUE(request.has_value());
  editor->edit(3);
  changes = 0;

  failStores = true;
  EXPECT_THROW(editor->closeReady(*request, 3, 0, false), std::runtime_error);
  EXPECT_EQ(editor->notStored, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(editor->durableSeq(), 0);
  EXPECT_EQ(editor->closeRequest(), request);
  const auto lines = capture.matching("the note draft was not stored before closing");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].domain, "recipes");

  failStores = false;
  const DraftCloseTicket ticket = editor->closeReady(*request, 3, 0, false);
  EXPECT_EQ(editor->notStored, 1);
  EXPECT_TRUE(editor->validatesClose(ticket));
  EXPECT_EQ(editor->durableSeq(), 3);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.back().durableSeq, 3) << "stored as durable up to its sequence";
}

TEST_F(SealedDraftEditorTest, ACloseAskedAgainGetsWhatTheTraitsSay) {
  auto repeating = make<true>();
  const std::optional<crypto::UUID> first = repeating->requestClose();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(repeating->requestClose(), first);

  auto refusing = make<false>();
  ASSERT_TRUE(refusing->requestClose().has_value());
  EXPECT_FALSE(refusing->requestClose().has_value());
  EXPECT_TRUE(refusing->closeRequest().has_value()) << "the first request stays";
}

TEST_F(SealedDraftEditorTest, NoEditorIsMadeForAnAuthorityThatMovedOn) {
  current = false;
  EXPECT_THROW(make(), NoteFailure);
  EXPECT_TRUE(stored.empty());
}

// A continuation that stores after its editor stopped being live leaves
// the editor's record as it was: the editor is no longer the draft's
// authority.
TEST_F(SealedDraftEditorTest, ARecordStoredOnceTheEditorIsNoLongerLiveIsNotAdopted) {
  stopsAt = 5;
  auto editor = make();

  EXPECT_TRUE(editor->storeWhileLive(4));
  EXPECT_EQ(editor->record().draftSeq, 4);
  EXPECT_EQ(editor->durableSeq(), 4);

  EXPECT_FALSE(editor->storeWhileLive(5));
  EXPECT_EQ(stored.back().draftSeq, 5) << "it was written";
  EXPECT_EQ(editor->record().draftSeq, 4);
  EXPECT_EQ(editor->durableSeq(), 4);
}

// A reply is the editor's to settle only while the request it answers is
// still the pending one of a live editor; a reply to an editor gone
// touches nothing.
TEST_F(SealedDraftEditorTest, AReplyIsHandedOverOnlyWhileItsRequestIsStillPending) {
  NoteRecord record;
  record.pending = NoteRequest{};
  const NoteRequest sent = *record.pending;
  const Acknowledgement acknowledged{"16fd2706-8baf-433b-82eb-8c7fada847da", 1, {"要点"}, false};

  struct Case {
    const char* what;
    void (*meanwhile)(NoteEditor<>&, bool& current);
    bool handedOver;
  };
  const std::vector<Case> cases = {
      {"nothing moved", [](NoteEditor<>&, bool&) {}, true},
      {"another request pending", [](NoteEditor<>& editor, bool&) { editor.replacePending(); },
       false},
      {"the authority moved on", [](NoteEditor<>&, bool& current) { current = false; }, false},
  };
  for (const Case& c : cases) {
    current = true;
    outcome.reset();
    auto editor = make(record);
    startSend(*editor);
    EXPECT_TRUE(editor->inFlight()) << c.what;
    c.meanwhile(*editor, current);
    reply->resolve(acknowledged);
    executor.runUntilIdle();
    ASSERT_TRUE(outcome.has_value()) << c.what;
    EXPECT_EQ(outcome->has_value(), c.handedOver) << c.what;
    if (c.handedOver) {
      EXPECT_TRUE(editor->inFlight()) << c.what << ": the editor settles it";
      EXPECT_EQ((*outcome)->sent, sent) << c.what;
      EXPECT_EQ((*outcome)->reply, acknowledged) << c.what;
      EXPECT_FALSE((*outcome)->error) << c.what;
    } else {
      EXPECT_FALSE(editor->inFlight()) << c.what;
    }
  }

  current = true;
  outcome.reset();
  auto gone = make(record);
  startSend(*gone);
  gone.reset();
  reply->reject(std::make_exception_ptr(std::runtime_error("offline")));
  executor.runUntilIdle();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value()) << "the editor went during the send";
}

// A read of the service's item says whether it failed, and whether its
// editor is still there to hear of it.
TEST_F(SealedDraftEditorTest, AReadSaysWhetherItFailedOrItsEditorWent) {
  constexpr const char* kItem = "16fd2706-8baf-433b-82eb-8c7fada847da";
  const Acknowledgement server{kItem, 7, {"サーバーの文"}, false};
  struct Case {
    const char* what;
    bool fails;
    bool editorGoes;
    bool gone;
    std::optional<Acknowledgement> item;
  };
  const std::vector<Case> cases = {
      {"answered", false, false, false, server},
      {"refused", true, false, false, std::nullopt},
      {"answered after the editor went", false, true, true, server},
      {"refused after the editor went", true, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    reads.clear();
    auto editor = make();
    std::optional<ItemRead> read;
    scope.spawn([](NoteEditor<>& editor, std::optional<ItemRead>& read) -> Task<void> {
      read = co_await editor.readItem(kItem);
    }(*editor, read));
    executor.runUntilIdle();
    EXPECT_EQ(reads, std::vector<std::string>{kItem}) << c.what;
    if (c.editorGoes) editor.reset();
    if (c.fails) {
      readReply->reject(std::make_exception_ptr(std::runtime_error("offline")));
    } else {
      readReply->resolve(server);
    }
    executor.runUntilIdle();
    ASSERT_TRUE(read.has_value()) << c.what;
    EXPECT_EQ(read->gone, c.gone) << c.what;
    EXPECT_EQ(read->item, c.item) << c.what;
  }
}

TEST_F(SealedDraftEditorTest, AReplyMustNameTheRequestsItemAndNextVersion) {
  constexpr const char* kItem = "16fd2706-8baf-433b-82eb-8c7fada847da";
  constexpr const char* kOther = "a8098c1a-f86e-41da-a4fb-11e7e2ecc0c4";
  NoteRequest sent;
  sent.baseVersion = 3;
  struct Case {
    const char* what;
    std::optional<std::string> draftItem;
    std::string replyID;
    std::int64_t version;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"a new item", std::nullopt, kItem, 4, true},
      {"the draft's item", kItem, kItem, 4, true},
      {"another item", kItem, kOther, 4, false},
      {"an upper-case id", std::nullopt, "16FD2706-8BAF-433B-82EB-8C7FADA847DA", 4, false},
      {"the version sent", kItem, kItem, 3, false},
      {"a version skipped", kItem, kItem, 5, false},
  };
  for (const Case& c : cases) {
    NoteRecord record;
    record.itemId = c.draftItem;
    auto editor = make(record);
    const Acknowledgement reply{c.replyID, c.version, {}, false};
    if (c.accepted) {
      EXPECT_NO_THROW(editor->requireReplyTo(sent, reply)) << c.what;
    } else {
      EXPECT_THROW(editor->requireReplyTo(sent, reply), NoteMutationFailure) << c.what;
    }
  }
}

// A draft stored at sequence 2 with "要点", which the service also holds.
TEST_F(SealedDraftEditorTest, AnEditIsTakenByItsSequence) {
  using Edit = NoteEditor<>::Edit;
  struct Case {
    const char* what;
    std::int64_t sequence;
    std::string text;
    bool settled;
    std::optional<Edit> taken;  // none: refused as stale
    std::int64_t acknowledgedSeq;
  };
  const std::vector<Case> cases = {
      {"the stored draft again", 2, "要点", true, Edit::stored, 2},
      {"the stored sequence with other text", 2, "別の文", true, std::nullopt, 2},
      {"an older sequence", 1, "要点", true, std::nullopt, 2},
      {"past 2^53 - 1", 9007199254740992, "要点", true, std::nullopt, 2},
      {"a later edit", 3, "別の文", true, Edit::newer, 2},
      {"typed back to what the service holds", 3, "要点  ", true, Edit::newer, 3},
      {"typed back while a request is pending", 3, "要点", false, Edit::newer, 2},
  };
  for (const Case& c : cases) {
    NoteRecord record;
    record.fields = NoteFields{"要点"};
    record.draftSeq = 2;
    record.acknowledgedSeq = 2;
    record.acknowledgedFields = NoteFields{"要点"};
    auto editor = make(record);
    if (!c.taken) {
      EXPECT_THROW(editor->acceptEdit(c.sequence, NoteFields{c.text}, c.settled), NoteFailure)
          << c.what;
      EXPECT_EQ(editor->record().fields.text, "要点") << c.what;
      EXPECT_TRUE(editor->editedAt.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(editor->acceptEdit(c.sequence, NoteFields{c.text}, c.settled), *c.taken) << c.what;
    EXPECT_EQ(editor->record().draftSeq, c.sequence) << c.what;
    EXPECT_EQ(editor->record().fields.text, c.text) << c.what;
    EXPECT_EQ(editor->record().acknowledgedSeq, c.acknowledgedSeq) << c.what;
    EXPECT_EQ(editor->durableSeq(), 2) << c.what << ": the editor stores it";
    if (*c.taken == Edit::newer) {
      EXPECT_EQ(editor->editedAt, std::vector<std::int64_t>{2}) << c.what << ": heard before";
    } else {
      EXPECT_TRUE(editor->editedAt.empty()) << c.what;
    }
  }

  NoteRecord unstored;
  unstored.draftSeq = 2;
  auto editor = make(unstored);
  editor->edit(3);
  EXPECT_EQ(editor->acceptEdit(3, NoteFields{}, true), Edit::repeated)
      << "the draft's own sequence, not stored yet";
  EXPECT_THROW(editor->acceptEdit(4, NoteFields{""}, true), NoteFailure) << "empty fields";
  EXPECT_EQ(editor->record().draftSeq, 3);
}

}  // namespace sealed_draft_editor_test
}  // namespace norvale
