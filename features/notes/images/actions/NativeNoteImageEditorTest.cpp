/*
 * Drives a real NativeNoteImageEditor and NativeNoteImagePool against fakes for the service,
 * decoder, clipboard and save dialog. The fixture plays the page and the host: requests go in
 * through receive(), and ScriptedHost appends each frame and status text to lists that the tests
 * read. Tests stage an edit or a closed note by changing context_, shown_ or the service between
 * calls, since the editor asks for its context anew. Nothing queued on the manual executor runs
 * until a test drives it, and outputs that must be answered are awaited with settle().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "base/json/BridgeFailure.h"
#include "features/notes/images/actions/NativeNoteImageEditor.h"
#include "features/notes/images/actions/NativeNoteImageFakesForTesting.h"
#include "features/notes/images/actions/NativeNoteImagePool.h"
#include "platform/ui/FakeClipboard.h"
#include "platform/ui/FakeSaveFileChooser.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using namespace image_actions_testing;
using json = nlohmann::json;
namespace fs = std::filesystem;

// The view that counts as current; kView + 1, here 10, serves as a foreign one.
constexpr std::uint64_t kView = 9;

// The defaults match the fixture's context, so a test that changes one argument makes just that
// one mismatch.
json request(const std::string& action, std::int64_t revision = 7, std::int64_t local = 3,
             const char* block = kBlock, json token = nullptr) {
  return {{"action", action},
          {"block_id", block},
          {"note_revision", revision},
          {"local_revision", local},
          {"expected_preview_token", token}};
}

// The payload is a copy, because the editor lends its own only for the length of the call.
struct Sent {
  std::string type;
  json payload;
};

class NativeNoteImageEditorTest : public ::testing::Test {
 public:
  // Runs after all members are built, which matters because the host reads context_ and shown_,
  // both declared after the editor.
  NativeNoteImageEditorTest() {
    context_.session = "session";
    context_.handle = "handle";
    context_.nonce = "nonce";
    context_.revision = 7;
    context_.localRevision = 3;
    context_.meeting = kMeeting;
    context_.kind = "RAW";
    // The paragraph block exists so that a request can name a real block that is not an image.
    context_.blocks = json::array({imageBlock(), {{"id", kOtherBlock}, {"kind", "PARAGRAPH"}}});
    context_.outputsAllowed = true;
    configure();
  }

  // Also usable by a test to bind again, which retires all records and clears the remembered
  // answers.
  void configure() { editor_.configure(pool_, service_.source(), host_); }

  // Shows the fixture's document while `shown_`, takes view kView as the
  // current one, records what is sent and shown, and gives the fixture's
  // save dialog; preview notices are not watched here.
  class ScriptedHost final : public NativeNoteImageEditorHost {
   public:
    explicit ScriptedHost(NativeNoteImageEditorTest& f) : f_(f) {}

    std::optional<NativeNoteImageEditorContext> imageContext() override {
      // Hides the document without unbinding the editor, so requests still arrive and are refused
      // with an answer.
      if (!f_.shown_) return std::nullopt;
      // Returned by value, so a later change to context_ shows only at the editor's next look.
      return f_.context_;
    }
    bool imageWebViewCurrent(std::uint64_t view) override { return view == kView; }
    void sendImageFrame(const std::string& type, const json& payload) override {
      f_.sent_.push_back({type, payload});
    }
    void imageStatus(const std::string& text) override { f_.statuses_.push_back(text); }
    void imagePreviewNotice(const NoteImagePreviewNoticeEvent&) override {}
    std::shared_ptr<SaveFileChooser> imageSaveChooser() override { return f_.chooser_; }

   private:
    NativeNoteImageEditorTest& f_;
  };

  // The sent frames of one type.
  std::vector<json> of(const std::string& type) const {
    // Keeps the order of sending, so the last element is the newest frame of its type.
    std::vector<json> found;
    for (const Sent& s : sent_)
      if (s.type == type) found.push_back(s.payload);
    return found;
  }

  json lastResult() const {
    const std::vector<json> results = of("NOTE_IMAGE_RESULT");
    // Null JSON when nothing has been answered yet.
    return results.empty() ? json() : results.back();
  }

  // Runs until request `message` is answered (file work runs on a worker).
  void settle(const std::string& message) {
    // Real time, unlike the executor's, because the worker runs on a real thread. At the limit it
    // returns without failing, and the caller's checks then report the missing answer.
    const auto until = std::chrono::steady_clock::now() + 10s;
    const auto answered = [&] {
      // Searches all results rather than the last one, as other requests may have been answered
      // since.
      for (const json& result : of("NOTE_IMAGE_RESULT"))
        if (result["request_message_id"] == message) return true;
      return false;
    };
    while (!answered() && std::chrono::steady_clock::now() < until) {
      executor_.runUntilIdle();
      // Gives the worker time to post its result back before the executor is run again.
      std::this_thread::sleep_for(1ms);
    }
  }

  // Asks for a preview that should succeed and returns its token. On failure the result is "",
  // since the fatal ASSERT macros cannot be used in a function that returns a value.
  std::string previewToken(const std::string& message) {
    editor_.receive(message, request("PREVIEW"), false);
    executor_.runUntilIdle();
    const json result = lastResult();
    EXPECT_EQ(result["status"], "READY") << result.dump();
    return result["preview"].is_object() ? result["preview"]["token"].get<std::string>() : "";
  }

  // Declared first and so destroyed last, as the pool and the editor are both built on it.
  ManualExecutor executor_;
  FakeImageService service_;
  std::shared_ptr<FakeImageDecoder> decoder_ = std::make_shared<FakeImageDecoder>();
  // The fixture is the lasting owner; the editor keeps only a weak pointer between calls.
  std::shared_ptr<NativeNoteImagePool> pool_ =
      std::make_shared<NativeNoteImagePool>(executor_, decoder_);
  FakeClipboard clipboard_;
  std::shared_ptr<FakeSaveFileChooser> chooser_ = std::make_shared<FakeSaveFileChooser>();
  // Before the editor: it outlives the editor that calls it.
  ScriptedHost host_{*this};
  // Shares the decoder with the pool, so one flag on the fake affects previews and outputs alike.
  NativeNoteImageEditor editor_{executor_, {&clipboard_, decoder_}};
  NativeNoteImageEditorContext context_;
  bool shown_ = true;
  std::vector<Sent> sent_;
  std::vector<std::string> statuses_;
};

TEST_F(NativeNoteImageEditorTest, APreviewIsAnsweredOnceAndARedeliveryFromMemory) {
  const std::string token = previewToken("m-1");
  ASSERT_EQ(token.size(), 64u);
  const json answer = lastResult();
  EXPECT_EQ(answer, (json{{"request_message_id", "m-1"},
                          {"action", "PREVIEW"},
                          {"block_id", kBlock},
                          {"note_revision", 7},
                          {"status", "READY"},
                          {"preview",
                           {{"token", token},
                            {"media_type", "image/png"},
                            {"width", 4},
                            {"height", 3},
                            {"asset_version", 2}}},
                          {"error_code", nullptr}}));
  // The same frame again: the same answer, no new fetch.
  editor_.receive("m-1", request("PREVIEW"), true);
  // Two frames, the first answer and its replay, while the fetch count below stays at one.
  EXPECT_EQ(of("NOTE_IMAGE_RESULT").size(), 2u);
  EXPECT_EQ(lastResult(), answer);
  EXPECT_EQ(service_.fullFetches, 1);
  // The id is known but the payload differs, so the digests do not match and the call throws.
  EXPECT_THROW(editor_.receive("m-1", request("COPY"), false), BridgeFailure);
  // A re-delivery of an id never seen is nothing.
  editor_.receive("m-unknown", request("PREVIEW"), true);
  EXPECT_EQ(of("NOTE_IMAGE_RESULT").size(), 2u);
  // The scheme maps the token for the editor's view only.
  EXPECT_TRUE(editor_.scheme().start(SchemeRequest{"norvale-jp-note-image://content/" + token,
                                                   NativeNoteImageScheme::kEditorPage, kView}));
  EXPECT_FALSE(editor_.scheme().start(SchemeRequest{
      "norvale-jp-note-image://content/" + token, NativeNoteImageScheme::kEditorPage, kView + 1}));
}

TEST_F(NativeNoteImageEditorTest, ARequestNotOfTheShownImageReadsAsAChangedSelection) {
  // `arrange` is null where the payload alone is wrong; otherwise it changes the fixture before
  // the request is made.
  struct Case {
    const char* name;
    json payload;
    std::function<void(NativeNoteImageEditorTest&)> arrange;
  };
  // The shown document is at note revision 7 and local revision 3, so 2 and 6 are each one step
  // behind.
  const Case cases[] = {
      {"stale local revision", request("COPY", 7, 2), nullptr},
      {"other note revision", request("PREVIEW", 6), nullptr},
      {"not an image block", request("COPY", 7, 3, kOtherBlock), nullptr},
      {"no such block", request("DOWNLOAD", 7, 3, "55555555-5555-4555-8555-555555555555"), nullptr},
      {"no attachment id", request("PREVIEW"),
       [](auto& t) { t.context_.blocks[0]["image_attachment_id"] = nullptr; }},
      {"attachment id not a UUID", request("PREVIEW"),
       [](auto& t) { t.context_.blocks[0]["image_attachment_id"] = "../../x"; }},
      {"editor not showing a note", request("COPY"), [](auto& t) { t.shown_ = false; }},
      {"note left", request("PREVIEW"), [](auto& t) { t.service_.current = false; }},
  };
  int index = 0;
  for (const Case& c : cases) {
    // The cases change shared fixture state, so each round starts by restoring it.
    context_.blocks = json::array({imageBlock(), {{"id", kOtherBlock}, {"kind", "PARAGRAPH"}}});
    shown_ = true;
    service_.current = true;
    if (c.arrange) c.arrange(*this);
    // Each case needs its own id, because the editor would throw on a known id with another
    // payload.
    const std::string message = "sel-" + std::to_string(index++);
    editor_.receive(message, c.payload, false);
    executor_.runUntilIdle();
    const json result = lastResult();
    EXPECT_EQ(result["request_message_id"], message) << c.name;
    // Holds for the COPY and DOWNLOAD cases too, as a refused selection is reported as a preview.
    EXPECT_EQ(result["action"], "PREVIEW") << c.name;
    EXPECT_EQ(result["status"], "REJECTED") << c.name;
    EXPECT_EQ(result["error_code"], "SELECTION_CHANGED") << c.name;
  }
  // The refusals come before any fetch, and their PREVIEW label keeps the status line empty.
  EXPECT_EQ(service_.fullFetches, 0);
  EXPECT_TRUE(statuses_.empty());
  // A payload outside the request rules is never answered.
  editor_.receive("bad", request("ROTATE"), false);
  // The newest answer is still that of the last case: eight cases leave `index` at 8, so it is
  // "sel-7".
  EXPECT_EQ(lastResult()["request_message_id"], "sel-" + std::to_string(index - 1));
}

TEST_F(NativeNoteImageEditorTest, ANewPreviewOrALocalEditWithdrawsTheOldOneOnce) {
  const std::string first = previewToken("p-1");
  // Asks for the same block, so the record of p-1 is taken out and its token revoked.
  const std::string second = previewToken("p-2");
  std::vector<json> revoked = of("NOTE_IMAGE_REVOKED");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0], (json{{"preview_token", first},
                              {"block_id", kBlock},
                              {"note_revision", 7},
                              {"error_code", "SELECTION_CHANGED"}}));
  EXPECT_NE(first, second);
  EXPECT_EQ(pool_->entryCount(), 1u);

  // A pending preview replaced answers SELECTION_CHANGED before the new one.
  service_.silent = true;
  editor_.receive("p-3", request("PREVIEW"), false);
  editor_.receive("p-4", request("PREVIEW"), false);
  const std::vector<json> results = of("NOTE_IMAGE_RESULT");
  // Expected so far are p-1 and p-2 as READY and p-3 as refused; p-4 is still waiting.
  ASSERT_GE(results.size(), 3u);
  EXPECT_EQ(results.back()["request_message_id"], "p-3");
  EXPECT_EQ(results.back()["error_code"], "SELECTION_CHANGED");
  // Only p-1 and p-2 ever had tokens to revoke; p-3 had none and was answered instead.
  EXPECT_EQ(of("NOTE_IMAGE_REVOKED").size(), 2u) << "p-2's token went when p-3 came";

  // One local edit: every record is stale.
  context_.localRevision = 4;
  editor_.refresh();
  const json last = lastResult();
  EXPECT_EQ(last["request_message_id"], "p-4");
  EXPECT_EQ(last["status"], "REJECTED");
  // Moves the executor's own clock, so an hour's worth of delayed work runs without waiting before
  // the entries are counted.
  executor_.advance(1h);
  EXPECT_EQ(pool_->entryCount(), 0u);
  // Released or refreshed, a token resolves no more.
  EXPECT_FALSE(editor_.scheme().start(SchemeRequest{"norvale-jp-note-image://content/" + second,
                                                    NativeNoteImageScheme::kEditorPage, kView}));
}

TEST_F(NativeNoteImageEditorTest, AReleaseNeedsTheTokenAndRevisionOfTheShownPreview) {
  const std::string token = previewToken("p-1");
  // The right revision with a wrong token. r-2 turns this around, with the right token and
  // revision 6, and only r-3 has both.
  editor_.receive("r-1", request("RELEASE_PREVIEW", 7, 3, kBlock, std::string(64, 'a')), false);
  // DONE says that the request was handled, not that a preview was released; the entry count below
  // shows that none was.
  EXPECT_EQ(lastResult()["status"], "DONE");
  editor_.receive("r-2", request("RELEASE_PREVIEW", 6, 3, kBlock, token), false);
  EXPECT_EQ(lastResult()["action"], "RELEASE_PREVIEW");
  EXPECT_EQ(pool_->entryCount(), 1u) << "nothing released yet";
  editor_.receive("r-3", request("RELEASE_PREVIEW", 7, 3, kBlock, token), false);
  EXPECT_EQ(lastResult()["status"], "DONE");
  EXPECT_EQ(pool_->entryCount(), 0u);
  EXPECT_TRUE(of("NOTE_IMAGE_REVOKED").empty()) << "the page let it go itself";
}

TEST_F(NativeNoteImageEditorTest, ACopyPutsTheServicesBytesOnTheClipboardUnchanged) {
  // Differs from the preview test's image/png, so the check below shows that the clipboard gets
  // the service's own type.
  service_.mediaType = "image/jpeg";
  service_.bytes = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg-body";
  clipboard_.setText("before");
  editor_.receive("c-1", request("COPY"), false);
  settle("c-1");
  const json result = lastResult();
  EXPECT_EQ(result["action"], "COPY");
  EXPECT_EQ(result["status"], "DONE") << result.dump();
  ASSERT_TRUE(clipboard_.storedImage);
  EXPECT_EQ(clipboard_.storedImage->mediaType, "image/jpeg");
  // Compared byte for byte, which would fail if the image had been encoded again on its way.
  EXPECT_EQ(std::string(clipboard_.storedImage->bytes.begin(), clipboard_.storedImage->bytes.end()),
            service_.bytes);
  EXPECT_EQ(decoder_->decoded, service_.bytes) << "proven by decoding first";
  EXPECT_EQ(service_.probes, 1);
  EXPECT_EQ(pool_->outputCount(), 0u);
}

TEST_F(NativeNoteImageEditorTest, CopyAndDownloadFailuresAreAnsweredWithTheirCause) {
  // Each case breaks one step of an output, from the permission check through dialog and fetch to
  // the clipboard.
  struct Case {
    const char* name;
    const char* action;
    std::function<void(NativeNoteImageEditorTest&)> arrange;
    const char* status;
    const char* code;
  };
  const Case cases[] = {
      {"outputs not allowed", "COPY", [](auto& t) { t.context_.outputsAllowed = false; },
       "REJECTED", "ACCESS_REVOKED"},
      {"no window", "DOWNLOAD", [](auto& t) { t.chooser_ = nullptr; }, "REJECTED",
       "SELECTION_CHANGED"},
      {"dialog cancelled", "DOWNLOAD", [](auto& t) { t.chooser_->answer.reset(); }, "CANCELED",
       "USER_CANCELED"},
      {"asset changed before the probe", "COPY",
       [](auto& t) { t.service_.wholeImageForProbes = true; }, "REJECTED",
       "IMAGE_INTEGRITY_FAILED"},
      {"clipboard refuses", "COPY", [](auto& t) { t.clipboard_.refuseImages = true; }, "REJECTED",
       "IMAGE_OUTPUT_UNCONFIRMED"},
      {"undecodable", "COPY", [](auto& t) { t.decoder_->refuse = true; }, "REJECTED",
       "IMAGE_INTEGRITY_FAILED"},
  };
  int index = 0;
  for (const Case& c : cases) {
    context_.outputsAllowed = true;
    // Made afresh because two cases spoil it, one by removing it and one by clearing its answer.
    // The editor asks the host for the dialog with every output, so no new configure() is needed.
    chooser_ = std::make_shared<FakeSaveFileChooser>();
    service_ = FakeImageService();
    clipboard_ = FakeClipboard();
    // Reset in place rather than replaced, since the pool and the editor hold this same object.
    decoder_->refuse = false;
    statuses_.clear();
    c.arrange(*this);
    const std::string message = "o-" + std::to_string(index++);
    editor_.receive(message, request(c.action), false);
    settle(message);
    const json result = lastResult();
    EXPECT_EQ(result["action"], c.action) << c.name;
    EXPECT_EQ(result["status"], c.status) << c.name;
    EXPECT_EQ(result["error_code"], c.code) << c.name;
    EXPECT_FALSE(clipboard_.storedImage) << c.name;
    // One text per failure, and the cancelled dialog counts as one.
    ASSERT_EQ(statuses_.size(), 1u) << c.name;
    // The user must be able to read the failure code in the status text itself.
    EXPECT_NE(statuses_[0].find(std::string("（確認コード: ") + c.code + "）"), std::string::npos)
        << statuses_[0];
    EXPECT_EQ(pool_->outputCount(), 0u) << c.name;
  }
}

// The dialog proposes the file's name with the extension of the type the
// fetched bytes proved to be: on this desktop the name is all that tells a
// file's type.
TEST_F(NativeNoteImageEditorTest, ADownloadWritesTheServicesBytesToTheChosenFile) {
  files::TemporaryDirectoryForTesting folder;
  int index = 0;
  // Pairs each type the service reports with the file name the dialog should propose for it.
  for (const auto& [type, name] : std::vector<std::pair<std::string, std::string>>{
           {"image/png", "ノート画像.png"}, {"image/jpeg", "ノート画像.jpg"}}) {
    SCOPED_TRACE(type);
    service_ = FakeImageService();
    service_.mediaType = type;
    chooser_ = std::make_shared<FakeSaveFileChooser>();
    // Uses `index` before it is advanced below, so request "d-0" writes "saved-0" and "d-1" writes
    // "saved-1".
    const fs::path target = fs::canonical(folder.path()) / ("saved-" + std::to_string(index));
    chooser_->answer = target.string();
    const std::string message = "d-" + std::to_string(index++);
    editor_.receive(message, request("DOWNLOAD"), false);
    settle(message);
    EXPECT_EQ(lastResult()["status"], "DONE") << lastResult().dump();
    // A new chooser each round, so exactly one proposal is expected.
    EXPECT_EQ(chooser_->proposed, std::vector<std::string>{name});
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), service_.bytes);
    EXPECT_EQ(pool_->outputCount(), 0u);
  }
}

TEST_F(NativeNoteImageEditorTest, AnOutputWhoseContextChangedEndsUnanswered) {
  // Keeps the copy unfinished, so that the context can change while it runs.
  service_.silent = true;
  editor_.receive("o-1", request("COPY"), false);
  executor_.runUntilIdle();
  // Must precede retire(): the cancelled task compares identities when it ends, and now finds
  // local revision 9 instead of 3.
  context_.localRevision = 9;
  editor_.retire(false);
  executor_.advance(1h);
  EXPECT_TRUE(of("NOTE_IMAGE_RESULT").empty());
  EXPECT_FALSE(clipboard_.storedImage);
  EXPECT_EQ(pool_->outputCount(), 0u);

  // Unchanged context: the cancellation is the answer.
  context_.localRevision = 3;
  editor_.receive("o-2", request("COPY"), false);
  executor_.runUntilIdle();
  editor_.retire(false);
  executor_.runUntilIdle();
  EXPECT_EQ(lastResult()["request_message_id"], "o-2");
  EXPECT_EQ(lastResult()["error_code"], "SELECTION_CHANGED");
  // Kept for a re-delivery after a retire without clearing.
  editor_.receive("o-2", request("COPY"), true);
  // Both frames belong to o-2, its answer and the replay; o-1 never got one.
  EXPECT_EQ(of("NOTE_IMAGE_RESULT").size(), 2u);
}

}  // namespace
}  // namespace norvale
