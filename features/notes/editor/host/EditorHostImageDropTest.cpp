#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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
    imports.push_back({message, payload, file});
    return takes;
  }
  bool canDrop() override { return drops; }

  std::vector<Import> imports;
  bool drops = true;
  bool takes = true;
};

class EditorHostImageDropTest : public ::testing::Test {
 public:
  EditorHostImageDropTest() { fresh(); }

  // A new host with a new authoring and no session yet.
  void fresh() {
    harness_.reset();
    harness_ = std::make_unique<EditorHostHarnessForTesting>();
    harness_->make();
    auto authoring = std::make_unique<DropAuthoring>();
    authoring_ = authoring.get();
    harness_->host->installImageAuthoring(std::move(authoring));
  }

  void open(bool readOnly = false, const std::string& kind = "RAW") {
    harness_->open(EditorHostHarnessForTesting::note(3, 2, kind), readOnly);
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
    if (c.change) c.change(*this);
    EXPECT_EQ(host().noteImageDropPresentation(), c.expected) << c.name;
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
  EXPECT_EQ(harness_->statuses,
            (std::vector<std::string>(2, "画像は1枚ずつノートにドロップしてください。")));
  EXPECT_FALSE(preparation());

  ASSERT_TRUE(host().dropNoteImage({kFile}));
  const std::optional<std::size_t> call = preparation();
  ASSERT_TRUE(call);
  const PageFunctionCall& asked = harness_->view()->pendingPageCalls()[*call].call;
  EXPECT_EQ(asked.arguments["session"], host().binding()->sessionID());
  const std::string id = asked.arguments["id"].get<std::string>();
  EXPECT_EQ(state().pendingImageDrop, id);
  EXPECT_EQ(host().noteImageDropPresentation(), NoteImageDropPresentation::busy);
  EXPECT_FALSE(host().dropNoteImage({kFile})) << "one drop at a time";

  harness_->view()->answerPageCallForTesting(*call, 5);
  ASSERT_EQ(authoring_->imports.size(), 1u);
  EXPECT_EQ(authoring_->imports[0].message, id);
  EXPECT_EQ(authoring_->imports[0].payload,
            (json{{"name", "REQUEST_IMAGE_IMPORT"}, {"selection_revision", 5}, {"href", nullptr}}));
  EXPECT_EQ(authoring_->imports[0].file, kFile);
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
  const auto result = [](const char* status, const char* code) {
    return json{{"selection_revision", 5}, {"status", status}, {"error_code", code}};
  };
  const std::string failed =
      "画像の添付を開始できませんでした。ノートの処理が終わってから、もう一度ドロップしてください"
      "。";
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
    const std::size_t call = *preparation();
    const std::string id = harness_->view()->pendingPageCalls()[call].call.arguments["id"];
    if (c.meanwhile) c.meanwhile(*this);
    harness_->view()->answerPageCallForTesting(call, c.answer);
    const std::vector<json> results = importResults();
    if (c.result) {
      ASSERT_EQ(results.size(), 1u) << c.name;
      EXPECT_EQ(results[0]["command_message_id"], id) << c.name;
      EXPECT_EQ(results[0]["attachment"], nullptr) << c.name;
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
  FakeWebView* first = harness_->view();
  const std::size_t call = *preparation();
  host().revoke(EditorRevokeReason::navigated);
  first->answerPageCallForTesting(call, 5);
  EXPECT_TRUE(authoring_->imports.empty());
  EXPECT_TRUE(importResults().empty());
  EXPECT_TRUE(harness_->statuses.empty());
}

}  // namespace
}  // namespace norvale
