#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/log/LogCapture.h"
#include "features/recipes/rules/DraftFailure.h"
#include "features/recipes/rules/SealedDraftEditor.h"

namespace norvale {
namespace sealed_draft_editor_test {

struct NoteTag;
using NoteFailure = DraftFailure<NoteTag>;

// The least a record needs to be edited: an id, a draft sequence and the
// durable sequence the traits mark.
struct NoteRecord {
  crypto::UUID id = crypto::UUID::random();
  std::int64_t draftSeq = 0;
  std::int64_t durableSeq = 0;
  void validate() const {}
};

template <bool Repeats>
struct NoteTraits {
  using Record = NoteRecord;
  using Failure = NoteFailure;
  static constexpr log::Domain logDomain = log::Domain::recipes;
  static constexpr const char* draftName = "note";
  static constexpr bool repeatsCloseRequest = Repeats;
  static void markDurable(Record& record) { record.durableSeq = record.draftSeq; }
};

// An editor whose own part is only to count what the core asks of it.
template <bool Repeats = true>
class NoteEditor final : public SealedDraftEditor<NoteTraits<Repeats>> {
  using Core = SealedDraftEditor<NoteTraits<Repeats>>;

 public:
  NoteEditor(typename Core::Persist persist, typename Core::Current current)
      : Core(NoteRecord{}, std::move(persist), std::move(current)) {}

  // An edit the page delivered, kept in memory only.
  void edit(std::int64_t sequence) { this->record_.draftSeq = sequence; }
  bool storeWhileLive(std::int64_t sequence) {
    NoteRecord next = this->record_;
    next.draftSeq = sequence;
    return Core::storeWhileLive(next);
  }

  int notStored = 0;

 private:
  void closeNotStored() override { ++notStored; }
};

struct Fixture {
  bool failStores = false;
  bool current = true;
  std::vector<NoteRecord> stored;
  int changes = 0;
};

// The close's one exit for a store that fails: no ticket, the editor's own
// account given once with a signal and a log line, the store's error passed
// on, and the request kept so the page's same answer closes once the store
// works again.
TEST(SealedDraftEditor, AStoreFailingAtCloseGrantsNothingAndKeepsTheRequest) {
  log::LogCaptureForTesting capture;
  Fixture fixture;
  NoteEditor<> editor(
      [&](const NoteRecord& record) {
        if (fixture.failStores) throw std::runtime_error("disk full");
        fixture.stored.push_back(record);
      },
      [&] { return fixture.current; });
  editor.onChange = [&] { ++fixture.changes; };
  const std::optional<crypto::UUID> request = editor.requestClose();
  ASSERT_TRUE(request.has_value());
  editor.edit(3);
  fixture.changes = 0;

  fixture.failStores = true;
  EXPECT_THROW(editor.closeReady(*request, 3, 0, false), std::runtime_error);
  EXPECT_EQ(editor.notStored, 1);
  EXPECT_EQ(fixture.changes, 1);
  EXPECT_EQ(editor.durableSeq(), 0);
  EXPECT_EQ(editor.closeRequest(), request);
  const auto lines = capture.matching("the note draft was not stored before closing");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].domain, "recipes");

  fixture.failStores = false;
  const DraftCloseTicket ticket = editor.closeReady(*request, 3, 0, false);
  EXPECT_EQ(editor.notStored, 1);
  EXPECT_TRUE(editor.validatesClose(ticket));
  EXPECT_EQ(editor.durableSeq(), 3);
  ASSERT_FALSE(fixture.stored.empty());
  EXPECT_EQ(fixture.stored.back().durableSeq, 3) << "stored as durable up to its sequence";
}

TEST(SealedDraftEditor, ACloseAskedAgainGetsWhatTheTraitsSay) {
  Fixture fixture;
  NoteEditor<true> repeating([&](const NoteRecord&) {}, [&] { return fixture.current; });
  const std::optional<crypto::UUID> first = repeating.requestClose();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(repeating.requestClose(), first);

  NoteEditor<false> refusing([&](const NoteRecord&) {}, [&] { return fixture.current; });
  ASSERT_TRUE(refusing.requestClose().has_value());
  EXPECT_FALSE(refusing.requestClose().has_value());
  EXPECT_TRUE(refusing.closeRequest().has_value()) << "the first request stays";
}

TEST(SealedDraftEditor, NoEditorIsMadeForAnAuthorityThatMovedOn) {
  bool stored = false;
  EXPECT_THROW(NoteEditor<true>([&](const NoteRecord&) { stored = true; }, [] { return false; }),
               NoteFailure);
  EXPECT_FALSE(stored);
}

// A continuation that stores after its editor stopped being live leaves
// the editor's record as it was: the editor is no longer the draft's
// authority.
TEST(SealedDraftEditor, ARecordStoredOnceTheEditorIsNoLongerLiveIsNotAdopted) {
  bool current = true;
  std::vector<NoteRecord> stored;
  NoteEditor<> editor(
      [&](const NoteRecord& record) {
        stored.push_back(record);
        current = record.draftSeq < 5;
      },
      [&] { return current; });

  EXPECT_TRUE(editor.storeWhileLive(4));
  EXPECT_EQ(editor.record().draftSeq, 4);
  EXPECT_EQ(editor.durableSeq(), 4);

  EXPECT_FALSE(editor.storeWhileLive(5));
  EXPECT_EQ(stored.back().draftSeq, 5) << "it was written";
  EXPECT_EQ(editor.record().draftSeq, 4);
  EXPECT_EQ(editor.durableSeq(), 4);
}

}  // namespace sealed_draft_editor_test
}  // namespace norvale
