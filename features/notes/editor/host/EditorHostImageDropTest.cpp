/*
 * Exercises two exchanges about images between the host and the page: dropping a file on a note,
 * and giving an image's placement back. For a drop, the host asks the page to prepare, takes the
 * revision it answers and hands the file to the authoring, which here records what it gets. A
 * restore is a coroutine that sends BEGIN, the CHUNK pieces and END, waiting for the page to
 * answer true before it goes on. The tests play the page by answering pending calls by hand, which
 * lets them change the host's state between a question and its answer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/crypto/Base64.h"
#include "base/crypto/Sha256.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/NoteImageAuthoringPort.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kFile[] = "file:///home/user/photo.jpg";

// The image authoring as a drop meets it: whether it can take one, and the
// imports handed to it.
class DropAuthoring final : public NoteImageAuthoringPort {
 public:
  // Holds copies, so an import can be compared after the call that delivered it has returned.
  struct Import {
    std::string message;
    json payload;
    std::string file;
  };
  std::optional<std::string> operation(std::string_view) const override { return std::nullopt; }
  Task<void> prepare(const NoteSaveEnvelope&) override { co_return; }
  Task<void> acknowledge(const json&, const NoteSaveEnvelope&) override { co_return; }
  void applied(const NoteSaveEnvelope&) override {}
  void retire() override {}
  bool receiveImport(const std::string& message, const json& payload,
                     const std::string& file) override {
    // Recorded before the verdict, so a refused import is counted too: the row where the authoring
    // refuses expects one import and a REJECTED result.
    imports.push_back({message, payload, file});
    return takes;
  }
  bool canDrop() override { return drops; }

  std::vector<Import> imports;
  // drops decides whether a drop may begin, takes whether the import at its end is accepted. A
  // test can therefore let a drop start and still have it refused.
  bool drops = true;
  bool takes = true;
};

class EditorHostImageDropTest : public ::testing::Test {
 public:
  EditorHostImageDropTest() { fresh(); }

  // A new host with a new authoring and no session yet.
  void fresh() {
    // Ends the old host, and with it the authoring it owns, before the next harness is built.
    harness_.reset();
    harness_ = std::make_unique<EditorHostHarnessForTesting>();
    harness_->make();
    auto authoring = std::make_unique<DropAuthoring>();
    // Taken before the move, after which the host is the owner. The pointer is borrowed and holds
    // until the next fresh.
    authoring_ = authoring.get();
    harness_->host->installImageAuthoring(std::move(authoring));
  }

  void open(bool readOnly = false, const std::string& kind = "RAW") {
    harness_->open(EditorHostHarnessForTesting::note(3, 2, kind), readOnly);
    // Without this the host presents nothing for a drop, as the row with the presentation not
    // requested shows.
    state().presentationRequestedVisible = true;
    // Only what the drop says counts.
    harness_->statuses.clear();
  }

  EditorHost& host() { return *harness_->host; }
  EditorHostState& state() { return harness_->state(); }

  // The page's preparation call of the current view, if one is pending.
  std::optional<std::size_t> preparation() const {
    return harness_->callWith("norvalePrepareImageDrop");
  }

  std::vector<json> importResults() const {
    std::vector<json> found;
    // Results of other commands are left out, so a test can expect exactly the ones its drop
    // caused.
    for (const json& frame : harness_->sent("COMMAND_RESULT"))
      if (frame["payload"]["name"] == "REQUEST_IMAGE_IMPORT") found.push_back(frame["payload"]);
    return found;
  }

  std::unique_ptr<EditorHostHarnessForTesting> harness_;
  DropAuthoring* authoring_ = nullptr;
};

TEST_F(EditorHostImageDropTest, PresentsWhatADropWouldDoNowOneConditionAtATime) {
  using P = NoteImageDropPresentation;
  struct Case {
    const char* name;
    bool readOnly;
    std::string kind;
    std::function<void(EditorHostImageDropTest&)> change;
    // Empty means that nothing is presented at all, unlike readOnly and busy, which are presented
    // although the drop is refused.
    std::optional<P> expected;
  };
  const Case cases[] = {
      {"writable note, authoring ready", false, "RAW", nullptr, P::accepting},
      {"enhanced note", false, "ENHANCED", nullptr, P::accepting},
      {"read-only note", true, "RAW", nullptr, P::readOnly},
      {"authoring busy", false, "RAW", [](auto& t) { t.authoring_->drops = false; }, P::busy},
      {"earlier drop pending", false, "RAW",
       [](auto& t) { t.state().pendingImageDrop = "earlier"; }, P::busy},
      {"another kind of note", false, "SUMMARY", nullptr, std::nullopt},
      {"presentation not requested", false, "RAW",
       [](auto& t) { t.state().presentationRequestedVisible = false; }, std::nullopt},
      {"hidden view", false, "RAW", [](auto& t) { t.harness_->views->ancestorHidden = true; },
       std::nullopt},
      {"window not visible", false, "RAW",
       [](auto& t) { t.harness_->views->windowVisible = false; }, std::nullopt},
      {"modal input inhibited", false, "RAW", [](auto& t) { t.state().modalInputInhibited = true; },
       std::nullopt},
  };
  for (const Case& c : cases) {
    fresh();
    open(c.readOnly, c.kind);
    // Applied after open, so that each row changes a session that would otherwise accept the drop.
    if (c.change) c.change(*this);
    EXPECT_EQ(host().noteImageDropPresentation(), c.expected) << c.name;
    // Whatever is presented other than accepting, the drop itself has to agree: it is refused and
    // the page is not asked.
    if (c.expected != P::accepting) {
      EXPECT_FALSE(host().dropNoteImage({kFile})) << c.name;
      EXPECT_FALSE(preparation()) << c.name;
    }
  }
}

TEST_F(EditorHostImageDropTest, ADropIsPreparedByThePageThenImportedAtItsRevision) {
  open();
  EXPECT_FALSE(host().dropNoteImage({kFile, "file:///home/user/second.jpg"}));
  EXPECT_FALSE(host().dropNoteImage({"https://example.com/photo.jpg"}));
  // Two files at once and an address that is not a file are refused with the same text, hence two
  // equal entries.
  EXPECT_EQ(harness_->statuses,
            (std::vector<std::string>(2, "画像は1枚ずつノートにドロップしてください。")));
  EXPECT_FALSE(preparation());

  ASSERT_TRUE(host().dropNoteImage({kFile}));
  const std::optional<std::size_t> call = preparation();
  ASSERT_TRUE(call);
  const PageFunctionCall& asked = harness_->view()->pendingPageCalls()[*call].call;
  EXPECT_EQ(asked.arguments["session"], host().binding()->sessionID());
  // Copied out, because asked refers into the list of pending calls and must not be read after the
  // call is answered.
  const std::string id = asked.arguments["id"].get<std::string>();
  // One id follows the drop all the way: it goes to the page, marks the drop as pending and
  // becomes the message of the import.
  EXPECT_EQ(state().pendingImageDrop, id);
  EXPECT_EQ(host().noteImageDropPresentation(), NoteImageDropPresentation::busy);
  EXPECT_FALSE(host().dropNoteImage({kFile})) << "one drop at a time";

  // The page's answer, 5, becomes the import's selection_revision. It differs from the note's
  // revision 3 and order version 2, so a mix-up would show.
  harness_->view()->answerPageCallForTesting(*call, 5);
  ASSERT_EQ(authoring_->imports.size(), 1u);
  EXPECT_EQ(authoring_->imports[0].message, id);
  EXPECT_EQ(authoring_->imports[0].payload,
            (json{{"name", "REQUEST_IMAGE_IMPORT"}, {"selection_revision", 5}, {"href", nullptr}}));
  EXPECT_EQ(authoring_->imports[0].file, kFile);
  // Cleared once the page has answered, or the host would go on presenting busy and refuse the
  // next drop.
  EXPECT_FALSE(state().pendingImageDrop);
  EXPECT_TRUE(importResults().empty()) << "the authoring answers the import itself";
}

TEST_F(EditorHostImageDropTest, AnAnswerForADropNoLongerPendingOrRefusedIsSaidSo) {
  struct Case {
    const char* name;
    json answer;
    std::function<void(EditorHostImageDropTest&)> meanwhile;
    std::optional<json> result;  // the COMMAND_RESULT sent, if any
    std::vector<std::string> statuses;
    std::size_t imports;
  };
  // The expected results carry revision 5, the one the page answered, even when the drop was
  // cancelled before that answer.
  const auto result = [](const char* status, const char* code) {
    return json{{"selection_revision", 5}, {"status", status}, {"error_code", code}};
  };
  const std::string failed =
      "画像の添付を開始できませんでした。ノートの処理が終わってから、もう一度ドロップしてください"
      "。";
  // The rows differ in who is told. After a usable revision, a drop that fails is reported to the
  // page as a COMMAND_RESULT without a status text. If the page itself refuses, there is a status
  // text and no result, and once the window is hidden there is neither.
  const Case cases[] = {
      {"image work stopped meanwhile",
       5,
       [](auto& t) { t.host().stopImageWork(); },
       result("CANCELED", "USER_CANCELED"),
       {},
       0},
      {"authoring refuses",
       5,
       [](auto& t) { t.authoring_->takes = false; },
       result("REJECTED", "SELECTION_CHANGED"),
       {},
       1},
      {"page refuses", nullptr, nullptr, std::nullopt, {failed}, 0},
      {"negative revision", -1, nullptr, std::nullopt, {failed}, 0},
      {"page refuses once the window is hidden",
       nullptr,
       [](auto& t) { t.harness_->views->windowVisible = false; },
       std::nullopt,
       {},
       0},
  };
  for (const Case& c : cases) {
    fresh();
    open();
    ASSERT_TRUE(host().dropNoteImage({kFile})) << c.name;
    // The index and the id are read before meanwhile runs, since that change may end the drop
    // while its page call can still be answered.
    const std::size_t call = *preparation();
    const std::string id = harness_->view()->pendingPageCalls()[call].call.arguments["id"];
    if (c.meanwhile) c.meanwhile(*this);
    harness_->view()->answerPageCallForTesting(call, c.answer);
    const std::vector<json> results = importResults();
    if (c.result) {
      ASSERT_EQ(results.size(), 1u) << c.name;
      EXPECT_EQ(results[0]["command_message_id"], id) << c.name;
      EXPECT_EQ(results[0]["attachment"], nullptr) << c.name;
      // Compares the fields named by the row; the id and the empty attachment are the same for all
      // results and are checked above.
      for (const auto& [key, value] : c.result->items())
        EXPECT_EQ(results[0][key], value) << c.name << " " << key;
    } else {
      EXPECT_TRUE(results.empty()) << c.name;
    }
    EXPECT_EQ(harness_->statuses, c.statuses) << c.name;
    EXPECT_EQ(authoring_->imports.size(), c.imports) << c.name;
  }
}

TEST_F(EditorHostImageDropTest, AnAnswerAfterTheNoteChangedIsDroppedSilently) {
  open();
  ASSERT_TRUE(host().dropNoteImage({kFile}));
  // Kept from before the revoke, as the late answer has to come from the view that was asked.
  FakeWebView* first = harness_->view();
  const std::size_t call = *preparation();
  // Ends the session, after which the answer yields nothing at all, unlike stopImageWork above,
  // which still leads to a CANCELED result.
  host().revoke(EditorRevokeReason::navigated);
  first->answerPageCallForTesting(call, 5);
  EXPECT_TRUE(authoring_->imports.empty());
  EXPECT_TRUE(importResults().empty());
  EXPECT_TRUE(harness_->statuses.empty());
}

// Giving an earlier image's placement back to the page.
class EditorHostPlacementRestoreTest : public EditorHostImageDropTest {
 public:
  using Outcome = EditorHost::ImagePlacementRestore;
  static constexpr char kEdit[] = "2d3e4f5a-6b7c-4d8e-8f9a-0b1c2d3e4f5a";

  // A save request whose canonical text is exactly `bytes` long.
  static json bodyOf(std::size_t bytes) {
    json body = {{"base_revision", 3},
                 {"base_order_version", 2},
                 {"block_operations", json::array({{{"pad", ""}}})}};
    // Measures the text with an empty pad, then fills up the difference; an x takes one byte in
    // JSON, so the length comes out exact. Without whitespace the bare text is 74 bytes, so 100
    // needs 26 of them. A smaller request than the bare length would make the unsigned subtraction
    // wrap.
    const std::size_t bare = canonicalJSONData(body).size();
    body["block_operations"][0]["pad"] = std::string(bytes - bare, 'x');
    return body;
  }

  void start(json body, const std::string& kind = "RAW") {
    // Emptied first, so the outcome of an earlier restore cannot pass for this one's.
    outcome_.reset();
    // Takes everything as parameters and captures nothing: the coroutine's frame keeps its
    // parameters, while captures would die with the lambda object when start returns.
    auto run = [](EditorHost& host, std::string kind, json body,
                  std::optional<Outcome>& outcome) -> Task<void> {
      outcome = co_await host.restoreImagePlacement(std::move(kind), std::move(body), kEdit);
    };
    scope_->spawn(run(host(), kind, std::move(body), outcome_));
    // Runs the restore as far as its first page call or its refusal, so outcome_ and waiting() can
    // be read as soon as start returns.
    harness_->executor.runUntilIdle();
  }

  // The restore message now waiting for the page's answer, if any.
  std::optional<json> waiting() const {
    const std::optional<std::size_t> call = harness_->callWith("norvaleImagePlacementRestore");
    if (!call) return std::nullopt;
    return harness_->view()->pendingPageCalls()[*call].call.arguments["request"];
  }

  // A restore call must be pending, as its index is dereferenced unchecked. Running the executor
  // afterwards lets the coroutine resume and either send its next message or finish.
  void answer(const json& reply) {
    harness_->view()->answerPageCallForTesting(*harness_->callWith("norvaleImagePlacementRestore"),
                                               reply);
    harness_->executor.runUntilIdle();
  }

  // Answers every message true; the messages in order.
  std::vector<json> acceptAll() {
    std::vector<json> messages;
    // Ends once the restore sends nothing more; each answer has already brought the next message
    // before the condition is tested again.
    while (const std::optional<json> message = waiting()) {
      messages.push_back(*message);
      answer(true);
    }
    return messages;
  }

  // A new host; the restores of the old one end with their scope first.
  void renew() {
    scope_.reset();
    fresh();
    // A scope belongs to one executor, and the previous executor was destroyed with its harness in
    // fresh.
    scope_ = std::make_unique<TaskScope>(harness_->executor);
  }

  std::optional<Outcome> outcome_;
  // Declared last and so destroyed first: a restore still running refers to outcome_ and depends
  // on the harness's executor.
  std::unique_ptr<TaskScope> scope_ = std::make_unique<TaskScope>(harness_->executor);
};

TEST_F(EditorHostPlacementRestoreTest, SendsThePlacementInPiecesOfSixtyFourKibibytes) {
  // 65536 bytes are exactly 64 KiB and fit in one piece, while 65537 need a second piece for a
  // single byte.
  for (const std::size_t bytes : {std::size_t{65536}, std::size_t{65537}}) {
    SCOPED_TRACE(bytes);
    open();
    const json body = bodyOf(bytes);
    start(body);
    const std::vector<json> messages = acceptAll();
    EXPECT_EQ(outcome_, Outcome::taken);
    const std::size_t chunks = bytes == 65536 ? 1 : 2;
    // BEGIN and END come on top of the pieces, which makes 3 messages for 65536 bytes and 4 for
    // 65537.
    ASSERT_EQ(messages.size(), chunks + 2);
    const std::string payload = canonicalJSONData(body);
    const json& begin = messages.front();
    EXPECT_EQ(begin["stage"], "BEGIN");
    EXPECT_EQ(begin["edit_id"], kEdit);
    EXPECT_EQ(begin["bytes"], bytes);
    EXPECT_EQ(begin["chunks"], chunks);
    // The digest covers the whole canonical text, not the separate pieces or their base64 form.
    EXPECT_EQ(begin["sha256"], crypto::sha256Hex(payload));
    EXPECT_EQ(begin["session_id"], host().binding()->sessionID());
    EXPECT_EQ(begin["document_handle"], host().binding()->handle());
    EXPECT_EQ(begin["nonce"], host().binding()->nonce());
    std::string joined;
    for (std::size_t index = 0; index < chunks; ++index) {
      const json& chunk = messages[index + 1];
      EXPECT_EQ(chunk["stage"], "CHUNK");
      EXPECT_EQ(chunk["index"], index);
      EXPECT_EQ(chunk["transfer_id"], begin["transfer_id"]);
      // Each piece is encoded by itself, so it is decoded before joining. 65536 is not a multiple
      // of 3, so joining the base64 texts first would leave padding in the middle.
      const auto piece = crypto::base64DecodeStrict(chunk["base64"].get<std::string>());
      ASSERT_TRUE(piece);
      joined.append(piece->begin(), piece->end());
    }
    EXPECT_EQ(joined, payload);
    EXPECT_EQ(messages.back()["stage"], "END");
    EXPECT_EQ(messages.back().size(), 5u) << "END carries only the identity";
    renew();
  }
}

TEST_F(EditorHostPlacementRestoreTest, RefusesAtOnceWhenTheEditorCannotTakeItNow) {
  struct Case {
    const char* name;
    std::string recordKind;
    std::function<void(EditorHostPlacementRestoreTest&)> change;
  };
  const Case cases[] = {
      {"a record of the other document", "ENHANCED", nullptr},
      {"unsaved typing", "RAW", [](auto& t) { t.state().draftState.observe(9); }},
      {"a save in flight", "RAW", [](auto& t) { t.state().saveBusy = true; }},
      {"a save recovery pending", "RAW", [](auto& t) { t.state().recoveryPending = true; }},
      {"a composition", "RAW", [](auto& t) { t.state().composition = "c"; }},
      {"stopped", "RAW", [](auto& t) { t.state().stopped = true; }},
  };
  for (const Case& c : cases) {
    renew();
    open();
    if (c.change) c.change(*this);
    start(bodyOf(100), c.recordKind);
    // The refusal comes before the first message, so the outcome is set by the time start returns
    // and the page has nothing to answer.
    EXPECT_EQ(outcome_, Outcome::refused) << c.name;
    EXPECT_FALSE(waiting()) << c.name;
  }
  renew();
  // Handled outside the table, because read-only is chosen when the session opens and the rows
  // change it afterwards.
  open(true);
  start(bodyOf(100));
  EXPECT_EQ(outcome_, Outcome::refused) << "read-only";
}

TEST_F(EditorHostPlacementRestoreTest, StopsAtTheFirstRefusalOrChangeOfTheDocument) {
  // The page answers 1 rather than true: nothing more is sent.
  open();
  start(bodyOf(100));
  answer(1);
  EXPECT_EQ(outcome_, Outcome::refused);
  EXPECT_FALSE(waiting());

  // Typing while a piece is on its way: no END.
  renew();
  open();
  // 70000 bytes exceed 65536 and make two pieces, so after the typing the second CHUNK has to be
  // withheld as well as END.
  start(bodyOf(70000));
  answer(true);
  ASSERT_EQ((*waiting())["stage"], "CHUNK");
  state().draftState.observe(9);
  answer(true);
  EXPECT_EQ(outcome_, Outcome::refused);
  EXPECT_FALSE(waiting());

  // A new binding while END is on its way, though the page took it.
  renew();
  open();
  start(bodyOf(100));
  // The first true accepts BEGIN and the second the single piece that 100 bytes make, which leaves
  // END waiting.
  answer(true);
  answer(true);
  ASSERT_EQ((*waiting())["stage"], "END");
  // A default Binding has an identity of its own, so the document the restore began with is no
  // longer the current one.
  state().binding = Binding();
  answer(true);
  EXPECT_EQ(outcome_, Outcome::refused);

  // A page whose call fails.
  renew();
  open();
  start(bodyOf(100));
  harness_->view()->failPageCallForTesting(*harness_->callWith("norvaleImagePlacementRestore"),
                                           "no page");
  harness_->executor.runUntilIdle();
  // Kept apart from refused, which is the outcome when the page did answer, but with something
  // other than true.
  EXPECT_EQ(outcome_, Outcome::pageFailed);
}

}  // namespace
}  // namespace norvale
