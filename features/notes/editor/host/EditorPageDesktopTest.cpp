#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/editor/host/EditorPage.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/web/FakeWebViewListener.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/webkit/TestInputMethodForTesting.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"

// The bundled editor page in a real WebKitGTK view under the desktop
// session, with this test playing native code: it serves the page on the
// editor's scheme, injects editor.js into the editor's content world,
// bootstraps the page, sends snapshots and answers, and reads every frame
// the page posts (acknowledging each as native code does). Input goes
// through the page's own paths: editing commands and key events on the
// editor's DOM, run in the page.

namespace norvale {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kScheme[] = "norvale-jp-editor";
constexpr char kWorld[] = "NorvaleJPEditor";
constexpr char kPage[] = "norvale-jp-editor://bundle/index.html";

// Fixed block ids of the note the tests start from.
constexpr char kFirst[] = "11111111-1111-4111-8111-111111111111";
constexpr char kSecond[] = "22222222-2222-4222-8222-222222222222";
constexpr char kThird[] = "33333333-3333-4333-8333-333333333333";
constexpr char kImage[] = "44444444-4444-4444-8444-444444444444";
constexpr char kAttachment[] = "55555555-5555-4555-8555-555555555555";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json run(const std::string& text, json marks = json::array(), json href = nullptr) {
  return {{"text", text}, {"marks", std::move(marks)}, {"href", std::move(href)}};
}

json block(const std::string& id, const std::string& kind, json inlines, json parent = nullptr,
           json level = nullptr, json checked = nullptr, json attachment = nullptr) {
  return {{"id", id},
          {"parent_id", std::move(parent)},
          {"kind", kind},
          {"level", level},
          {"checked", checked},
          {"inlines", std::move(inlines)},
          {"image_attachment_id", attachment}};
}

json entry(json block, int version = 1) {
  return {{"block", std::move(block)}, {"version", version}};
}

json note(json blocks, int revision = 3, int order = 2) {
  return {{"meeting_id", "00000000-0000-4000-8000-00000000c001"},
          {"kind", "RAW"},
          {"revision", revision},
          {"order_version", order},
          {"blocks", std::move(blocks)},
          {"origin_annotations", json::object()},
          {"evidence_links", json::array()}};
}

// Three plain paragraphs: "一", "二", "三".
json threeParagraphs() {
  return note(json::array({entry(block(kFirst, "PARAGRAPH", json::array({run("一")}))),
                           entry(block(kSecond, "PARAGRAPH", json::array({run("二")}))),
                           entry(block(kThird, "PARAGRAPH", json::array({run("三")})))}));
}

// The note as the service stores it after `operations`, applied in order.
json storedAfter(json stored, const json& operations) {
  json& blocks = stored["blocks"];
  bool reordered = false;
  const auto indexOf = [&blocks](const json& id) {
    for (std::size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i]["block"]["id"] == id) return i;
    ADD_FAILURE() << "no block " << id;
    return blocks.size();
  };
  const auto place = [&](const json& after) {
    return after.is_null() ? blocks.begin() : blocks.begin() + indexOf(after) + 1;
  };
  for (const json& operation : operations) {
    const std::string action = operation["action"];
    const int version = operation["base_block_version"].get<int>() + 1;
    if (action == "INSERT") {
      blocks.insert(place(operation["after_block_id"]), entry(operation["block"]));
      reordered = true;
      continue;
    }
    const std::size_t at = indexOf(operation["block_id"]);
    if (action == "UPDATE") {
      blocks[at] = entry(operation["block"], version);
      continue;
    }
    json moved = blocks[at];
    blocks.erase(blocks.begin() + at);
    reordered = true;
    if (action == "MOVE") {
      moved["version"] = version;
      blocks.insert(place(operation["after_block_id"]), moved);
    }
  }
  stored["revision"] = stored["revision"].get<int>() + 1;
  if (reordered) stored["order_version"] = stored["order_version"].get<int>() + 1;
  return stored;
}

bool isLowerUUID(const json& value) {
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  return value.is_string() && std::regex_match(value.get<std::string>(), uuid);
}

std::string base64(std::string_view bytes) {
  auto encoded =
      GCharPtr::adopt(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return encoded.get();
}

std::string unbase64(const std::string& text) {
  gsize size = 0;
  auto decoded =
      GLibPtr<guchar, detail::freeGLibContainer>::adopt(g_base64_decode(text.c_str(), &size));
  return std::string(reinterpret_cast<const char*>(decoded.get()), size);
}

class EditorPageDesktopTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void TearDown() override { close(); }

  void close() {
    view_.reset();
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    listener_.finished.clear();
    frames_.clear();
    cursor_ = 0;
    seq_ = 0;
    iterateDefaultContextFor(50ms);
  }

  // Loads the page, bootstraps it and waits for its READY.
  void open(bool readOnly = false) {
    const std::filesystem::path root = NORVALE_EDITOR_PAGE_ROOT;
    WebViewConfiguration configuration;
    configuration.contentWorldName = kWorld;
    configuration.schemes.push_back(
        {kScheme, [root](const SchemeRequest& request) -> std::optional<SchemeResource> {
           const std::string prefix = "norvale-jp-editor://bundle/";
           const std::string path = request.url.substr(prefix.size());
           if (request.url.rfind(prefix, 0) != 0 || (path != "index.html" && path != "editor.css"))
             return std::nullopt;
           const std::string text = readFile(root / path);
           return SchemeResource{path == "index.html" ? "text/html" : "text/css",
                                 {text.begin(), text.end()}};
         }});
    view_ = std::make_unique<WebKitGtkWebView>(std::move(configuration));
    view_->addUserScript(readFile(root / "editor.js"), UserScriptInjectionTime::documentEnd);
    view_->addScriptMessageHandler("editor", [this](const ScriptMessage& message) {
      json frame = json::parse(message.body);
      frames_.push_back(frame);
      send("ACK", {{"received_seq", frame["seq"]}, {"status", "RECEIVED"}});
    });
    listener_.policy = [this](const NavigationAction& action) {
      return action.url == kPage && !loaded() ? NavigationDecision::allow
                                              : NavigationDecision::refuse;
    };
    view_->setListener(listener_.weakPtr());
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    gtk_container_add(GTK_CONTAINER(window_), view_->widget());
    gtk_widget_show_all(window_);
    view_->load(kPage);
    ASSERT_TRUE(iterateDefaultContextUntil([this] { return loaded(); }, 30s)) << "page not loaded";

    binding_ = {{"session_id", crypto::UUID::random().lowercaseString()},
                {"document_handle", crypto::UUID::random().lowercaseString()},
                {"nonce", std::string(64, 'a')},
                {"readonly", readOnly},
                {"kind", "RAW"}};
    call(EditorPage::bootstrap(binding_, false));
    const json ready = next("READY");
    EXPECT_EQ(ready["seq"], 1);
    EXPECT_EQ(ready["payload"]["supported_version"], 1);
    EXPECT_TRUE(ready["payload"]["editor_build"].is_string());
  }

  // Opens the page and has it apply `document` as its first snapshot.
  void openWith(const json& document, bool readOnly = false) {
    open(readOnly);
    const std::string transfer = snapshot("INITIAL", document);
    const json applied = next("SNAPSHOT_APPLIED");
    EXPECT_EQ(applied["payload"], json({{"transfer_id", transfer},
                                        {"revision", document["revision"]},
                                        {"order_version", document["order_version"]}}));
    settle();
  }

  PageCallResult call(const PageFunctionCall& table) { return call(table.body, table.arguments); }
  PageCallResult call(const std::string& body, json arguments = json::object()) {
    std::optional<PageCallResult> result;
    view_->callPageFunction(PageFunctionCall{body, std::move(arguments)},
                            [&result](PageCallResult answer) { result = std::move(answer); });
    EXPECT_TRUE(iterateDefaultContextUntil([&result] { return result.has_value(); }, 30s))
        << "page call never completed: " << body;
    return result.value_or(PageCallResult::failed("watchdog"));
  }

  void send(const std::string& type, json payload) {
    json frame = {{"protocol_version", 1},
                  {"session_id", binding_["session_id"]},
                  {"document_handle", binding_["document_handle"]},
                  {"nonce", binding_["nonce"]},
                  {"seq", ++seq_},
                  {"message_id", crypto::UUID::random().lowercaseString()},
                  {"direction", "NATIVE_TO_EDITOR"},
                  {"type", type},
                  {"payload", std::move(payload)}};
    view_->callPageFunction(PageFunctionCall{"window.norvaleReceive(frame)", {{"frame", frame}}},
                            [](PageCallResult) {});
  }

  // Sends a document as native code does; `digest` replaces the true SHA-256.
  std::string snapshot(const std::string& reason, const json& document, json editID = nullptr,
                       json submitted = nullptr, std::optional<std::string> digest = {}) {
    const std::string text = json{{"note", document}}.dump();
    const std::string transfer = crypto::UUID::random().lowercaseString();
    const std::size_t chunks = (text.size() + 65535) / 65536;
    send("SNAPSHOT_BEGIN", {{"transfer_id", transfer},
                            {"bytes", text.size()},
                            {"sha256", digest.value_or(crypto::sha256Hex(text))},
                            {"chunks", chunks},
                            {"reason", reason},
                            {"edit_id", editID},
                            {"submitted_local_revision", submitted}});
    for (std::size_t index = 0; index < chunks; ++index)
      send("SNAPSHOT_CHUNK",
           {{"transfer_id", transfer},
            {"index", index},
            {"base64", base64(std::string_view(text).substr(index * 65536, 65536))}});
    send("SNAPSHOT_END", {{"transfer_id", transfer}});
    return transfer;
  }

  // The next frame of `type` after the ones already taken; fails after 30 s
  // (the page answers in well under a second, but several desktop tests may
  // share a busy machine).
  json next(const std::string& type, std::chrono::milliseconds limit = 30s) {
    std::optional<json> found;
    iterateDefaultContextUntil(
        [&] {
          for (; cursor_ < frames_.size(); ++cursor_) {
            if (frames_[cursor_]["type"] == type) {
              found = frames_[cursor_++];
              return true;
            }
          }
          return false;
        },
        limit);
    if (!found)
      ADD_FAILURE() << "no " << type << " frame; types seen: " << json(typesSince(0)).dump();
    return found.value_or(json::object());
  }

  // Lets the page's timers run out, then forgets the frames seen so far.
  void settle(std::chrono::milliseconds quiet = 600ms) {
    iterateDefaultContextFor(quiet);
    cursor_ = frames_.size();
  }

  std::vector<std::string> typesSince(std::size_t from) const {
    std::vector<std::string> types;
    for (std::size_t i = from; i < frames_.size(); ++i) types.push_back(frames_[i]["type"]);
    return types;
  }

  // The edit document of the next EDIT_BEGIN ... EDIT_END, checked by size
  // and digest as native code checks it.
  json nextEdit() {
    const json begin = next("EDIT_BEGIN");
    // Without an edit the callers' reads would abort the whole suite process.
    if (!begin.contains("payload")) throw std::runtime_error("the page sent no edit");
    std::string bytes;
    for (int i = 0; i < begin["payload"].value("chunks", 0); ++i) {
      const json chunk = next("EDIT_CHUNK");
      EXPECT_EQ(chunk["payload"]["index"], i);
      bytes += unbase64(chunk["payload"]["base64"]);
    }
    const json end = next("EDIT_END");
    EXPECT_EQ(end["payload"]["transfer_id"], begin["payload"]["transfer_id"]);
    EXPECT_EQ(bytes.size(), begin["payload"]["bytes"]);
    EXPECT_EQ(json(crypto::sha256Hex(bytes)), begin["payload"]["sha256"]);
    json edit = json::parse(bytes);
    EXPECT_TRUE(isLowerUUID(edit["edit_id"]));
    return edit;
  }

  // Native code's side of a stored edit: SAVED, then the note as stored.
  json commit(const json& edit, const json& stored) {
    send("SAVE_RESULT", {{"edit_id", edit["edit_id"]},
                         {"status", "SAVED"},
                         {"revision", stored["revision"]},
                         {"order_version", stored["order_version"]},
                         {"error_code", nullptr}});
    snapshot("COMMIT", stored, edit["edit_id"], edit["local_revision"]);
    return next("SNAPSHOT_APPLIED");
  }

  // Puts the caret at the end (or start) of the block at `index`.
  void caret(int index, bool atEnd = true) {
    const PageCallResult placed = call(
        "const node = document.querySelectorAll('.note-body > .block')[index];"
        "const text = node.querySelector('.check-text') || node;"
        "const range = document.createRange(); range.selectNodeContents(text);"
        "range.collapse(!atEnd); document.querySelector('.note-body').focus();"
        "const selection = getSelection(); selection.removeAllRanges(); selection.addRange(range);"
        "await new Promise(resolve => setTimeout(resolve, 50)); return true;",
        {{"index", index}, {"atEnd", atEnd}});
    ASSERT_TRUE(placed.isTrue()) << placed.failure;
  }

  void type(const std::string& text) {
    const PageCallResult typed =
        call("return document.execCommand('insertText', false, text);", {{"text", text}});
    ASSERT_TRUE(typed.succeeded) << typed.failure;
  }

  // A key press on the editor, as the engine delivers it to the page.
  void key(const std::string& name, json modifiers = json::object()) {
    const PageCallResult pressed = call(
        "const init = Object.assign({key: name, bubbles: true, cancelable: true}, modifiers);"
        "document.querySelector('.note-body').dispatchEvent(new KeyboardEvent('keydown', init));"
        "await new Promise(resolve => setTimeout(resolve, 20)); return true;",
        {{"name", name}, {"modifiers", std::move(modifiers)}});
    ASSERT_TRUE(pressed.isTrue()) << pressed.failure;
  }

  // A composition through the view's input method, as an input method for
  // Japanese makes one: the reading shown, then its conversion committed.
  void compose(const std::string& preedit, const std::string& commit) {
    gtk_widget_grab_focus(view_->widget());
    const TestInputMethodForTesting method =
        TestInputMethodForTesting::of(WEBKIT_WEB_VIEW(view_->widget()));
    method.showPreedit(preedit);
    iterateDefaultContextFor(300ms);
    method.commit(commit);
  }

  json blockTexts() {
    return call(
               "return [...document.querySelectorAll('.note-body > .block')].map(b => "
               "b.textContent);")
        .value;
  }

  std::unique_ptr<WebKitGtkWebView> view_;
  GtkWidget* window_ = nullptr;
  FakeWebViewListener listener_;
  bool loaded() const { return !listener_.finished.empty(); }
  json binding_;
  std::vector<json> frames_;
  std::size_t cursor_ = 0;
  int seq_ = 0;
};

// The host's table of the page's functions and the page agree: every
// function the host calls is there under that name.
TEST_F(EditorPageDesktopTest, ThePageDefinesEveryFunctionOfTheHostsTable) {
  open(false);
  for (std::string_view name :
       {EditorPage::bootstrap.name(), EditorPage::receive.name(), EditorPage::summaryInput.name(),
        EditorPage::summaryWriting.name(), EditorPage::chatCover.name(),
        EditorPage::recoveryPreflight.name(), EditorPage::recoveryDeliveryHold.name(),
        EditorPage::recoveryDeliveryStatus.name(), EditorPage::recoveryDeliveryRelease.name(),
        EditorPage::historyComparisonPreflight.name(), EditorPage::showRewriteReview.name(),
        EditorPage::focusRewriteReview.name(), EditorPage::hideRewriteReview.name(),
        EditorPage::noteRewriteTarget.name(), EditorPage::noteRewriteStatus.name(),
        EditorPage::noteRewriteRelease.name(), EditorPage::undoRewrite.name(),
        EditorPage::imagePlacementRestore.name()}) {
    const std::string function(name);
    EXPECT_EQ(call("return typeof window[name];", {{"name", function}}).value, "function")
        << function;
  }
}

TEST_F(EditorPageDesktopTest, ASnapshotIsShownAndComesBackUnchanged) {
  // Every block kind, mark and nesting the note can hold; an unchanged note
  // gives no operations, and one typed character changes exactly one block.
  const json link = run("リンク", {"LINK", "BOLD"}, "https://example.com/a?b=c");
  const json document = note(json::array(
      {entry(block(kFirst, "HEADING", json::array({run("見出し")}), nullptr, 2)),
       entry(block(kSecond, "BULLET", {run("太字", {"BOLD"}), run("と"), link}), 4),
       entry(block(kThird, "CHECKBOX", json::array({run("済み", {"STRIKETHROUGH", "ITALIC"})}),
                   kSecond, nullptr, true)),
       entry(block(kImage, "IMAGE", json::array(), nullptr, nullptr, nullptr, kAttachment)),
       entry(block("66666666-6666-4666-8666-666666666666", "NUMBERED",
                   json::array({run("一行目\n二行目")}), kThird))}));
  openWith(document);
  const json shown =
      call(
          "return [...document.querySelectorAll('.note-body > .block')].map(b => "
          "[b.dataset.kind, b.style.getPropertyValue('--depth').trim(), b.textContent]);")
          .value;
  EXPECT_EQ(shown, json::parse(R"([["HEADING","","見出し"],["BULLET","","太字とリンク"],
    ["CHECKBOX","1","済み"],["IMAGE","","画像画像を表示"],["NUMBERED","2","一行目二行目"]])"));
  EXPECT_EQ(call("return document.querySelector('a').getAttribute('href');").value,
            "https://example.com/a?b=c");
  // A picture of the shown note for a person to look at.
  std::optional<bool> written;
  view_->writeSnapshotPNG(NORVALE_EDITORPAGE_TEST_OUTPUT_DIR "/editor-page.png",
                          [&written](bool ok, const std::string&) { written = ok; });
  ASSERT_TRUE(iterateDefaultContextUntil([&written] { return written.has_value(); }, 30s));
  EXPECT_TRUE(*written);

  caret(2);
  type("!");
  const json edit = nextEdit();
  EXPECT_EQ(edit["request"]["base_revision"], 3);
  EXPECT_EQ(edit["request"]["base_order_version"], 2);
  json expected = document["blocks"][2]["block"];
  expected["inlines"] = json::array({run("済み!", {"ITALIC", "STRIKETHROUGH"})});
  EXPECT_EQ(edit["request"]["block_operations"], json::array({{{"block_id", kThird},
                                                               {"base_block_version", 1},
                                                               {"action", "UPDATE"},
                                                               {"block", expected},
                                                               {"after_block_id", kSecond}}}));
}

TEST_F(EditorPageDesktopTest, SnapshotsAreCheckedBeforeTheyAreShown) {
  openWith(threeParagraphs());

  // A document over one chunk arrives in pieces and is put together.
  json large = threeParagraphs();
  large["revision"] = 4;
  large["blocks"][1]["block"]["inlines"] = json::array({run(std::string(70000, 'x'))});
  snapshot("REMOTE", large);
  EXPECT_EQ(next("SNAPSHOT_APPLIED")["payload"]["revision"], 4);
  EXPECT_EQ(blockTexts()[1].get<std::string>().size(), 70000u);

  // A digest that does not match is refused and changes nothing.
  json other = threeParagraphs();
  other["revision"] = 5;
  const std::string transfer = snapshot("REMOTE", other, nullptr, nullptr, std::string(64, '0'));
  const json rejected = next("SNAPSHOT_REJECTED");
  EXPECT_EQ(rejected["payload"]["transfer_id"], transfer);
  EXPECT_EQ(rejected["payload"]["code"], "NOTE_REMOTE_RECONCILIATION_FAILED");
  EXPECT_EQ(blockTexts()[1].get<std::string>().size(), 70000u);

  // A block outside the model (a parent that comes later) is refused too.
  json bad = threeParagraphs();
  bad["revision"] = 6;
  bad["blocks"][0]["block"]["parent_id"] = kThird;
  snapshot("REMOTE", bad);
  EXPECT_EQ(next("SNAPSHOT_REJECTED")["payload"]["code"], "NOTE_REMOTE_RECONCILIATION_FAILED");

  // Base64 that a lax decoder reads as the same bytes is refused, though the
  // digest of those bytes matches: stray bits after the last byte, and
  // whitespace (which the engine's own decoder skips) in a first chunk whose
  // bytes fall short by what a second chunk makes up.
  json padded = threeParagraphs();
  padded["revision"] = 7;
  std::string shortText;
  for (std::string extra;; extra += 'x') {
    padded["blocks"][0]["block"]["inlines"] = json::array({run("pad" + extra)});
    shortText = json{{"note", padded}}.dump();
    if (shortText.size() % 3 == 1) break;
  }
  std::string strayBits = base64(shortText);
  ASSERT_EQ(strayBits.substr(strayBits.size() - 2), "==");
  strayBits[strayBits.size() - 3] += 1;  // 'A', 'Q', 'g' or 'w' gains a low bit

  json spacedNote = large;
  spacedNote["revision"] = 8;
  const std::string longText = json{{"note", spacedNote}}.dump();
  ASSERT_GT(longText.size(), 65536u);
  // 65,532 bytes in 87,376 characters; with four more the text stands for
  // 65,535 bytes, which would still fit a chunk.
  constexpr std::size_t kShortFirst = 65532;
  std::string spaced = base64(std::string_view(longText).substr(0, kShortFirst));
  spaced.insert(8, "\r\n\r\n");

  const struct {
    const char* label;
    std::string text;
    std::vector<std::string> chunks;
  } lax[] = {
      {"stray bits", shortText, {strayBits}},
      {"whitespace", longText, {spaced, base64(std::string_view(longText).substr(kShortFirst))}},
  };
  for (const auto& c : lax) {
    SCOPED_TRACE(c.label);
    const std::string transfer = crypto::UUID::random().lowercaseString();
    send("SNAPSHOT_BEGIN", {{"transfer_id", transfer},
                            {"bytes", c.text.size()},
                            {"sha256", crypto::sha256Hex(c.text)},
                            {"chunks", c.chunks.size()},
                            {"reason", "REMOTE"},
                            {"edit_id", nullptr},
                            {"submitted_local_revision", nullptr}});
    for (std::size_t index = 0; index < c.chunks.size(); ++index)
      send("SNAPSHOT_CHUNK",
           {{"transfer_id", transfer}, {"index", index}, {"base64", c.chunks[index]}});
    send("SNAPSHOT_END", {{"transfer_id", transfer}});
    const json answer = next("SNAPSHOT_REJECTED", 10s);
    EXPECT_EQ(answer.value("payload", json::object()).value("transfer_id", ""), transfer);
    EXPECT_EQ(blockTexts()[1].get<std::string>().size(), 70000u);
  }
}

// A snapshot the page cannot take in is answered with its rejection, so
// native code need not wait for its deadline: a start frame out of the
// rules, and a gap in the frame numbers (frames were lost), after which
// the page stops.
TEST_F(EditorPageDesktopTest, AMalformedStartOrAGapIsRefusedOutLoud) {
  struct Malformed {
    const char* name;
    std::function<void(json&)> spoil;
  };
  const std::vector<Malformed> starts{
      {"a chunk count that does not fit the bytes",
       [](json& begin) { begin["chunks"] = begin["chunks"].get<int>() + 1; }},
      {"a digest that is not hexadecimal", [](json& begin) { begin["sha256"] = "x"; }},
      {"an unknown reason", [](json& begin) { begin["reason"] = "LATER"; }},
  };
  openWith(threeParagraphs());
  int revision = 4;
  for (const Malformed& row : starts) {
    SCOPED_TRACE(row.name);
    json other = threeParagraphs();
    other["revision"] = revision++;
    other["blocks"][1]["block"]["inlines"] = json::array({run("他")});
    const std::string text = json{{"note", other}}.dump();
    const std::string transfer = crypto::UUID::random().lowercaseString();
    json begin = {{"transfer_id", transfer},
                  {"bytes", text.size()},
                  {"sha256", crypto::sha256Hex(text)},
                  {"chunks", 1},
                  {"reason", "REMOTE"},
                  {"edit_id", nullptr},
                  {"submitted_local_revision", nullptr}};
    row.spoil(begin);
    send("SNAPSHOT_BEGIN", begin);
    send("SNAPSHOT_CHUNK", {{"transfer_id", transfer}, {"index", 0}, {"base64", base64(text)}});
    send("SNAPSHOT_END", {{"transfer_id", transfer}});
    const json rejected = next("SNAPSHOT_REJECTED", 10s);
    EXPECT_EQ(rejected.value("payload", json::object()),
              json({{"transfer_id", transfer},
                    {"revision", 3},
                    {"order_version", 2},
                    {"code", "NOTE_REMOTE_RECONCILIATION_FAILED"}}));
    EXPECT_EQ(blockTexts()[1], "二");
  }

  // The page still takes a good snapshot after those.
  json good = threeParagraphs();
  good["revision"] = revision;
  good["blocks"][2]["block"]["inlines"] = json::array({run("良")});
  snapshot("REMOTE", good);
  EXPECT_EQ(next("SNAPSHOT_APPLIED")["payload"]["revision"], revision);

  // A lost chunk: the end frame comes with a number that skips one.
  json lost = threeParagraphs();
  lost["revision"] = revision + 1;
  const std::string text = json{{"note", lost}}.dump();
  const std::string transfer = crypto::UUID::random().lowercaseString();
  send("SNAPSHOT_BEGIN", {{"transfer_id", transfer},
                          {"bytes", text.size()},
                          {"sha256", crypto::sha256Hex(text)},
                          {"chunks", 1},
                          {"reason", "REMOTE"},
                          {"edit_id", nullptr},
                          {"submitted_local_revision", nullptr}});
  ++seq_;  // the chunk never arrives
  send("SNAPSHOT_END", {{"transfer_id", transfer}});
  const json rejected = next("SNAPSHOT_REJECTED", 10s);
  EXPECT_EQ(rejected.value("payload", json::object()).value("transfer_id", ""), transfer);
  // ... and the page has stopped: typing makes no edit.
  caret(0);
  type("後");
  const std::size_t from = frames_.size();
  iterateDefaultContextFor(1500ms);
  for (const std::string& type : typesSince(from)) EXPECT_NE(type, "EDIT_BEGIN");
}

// The user types on while a save is on its way; every character reaches a
// save, and the stored note ends as typed.
TEST_F(EditorPageDesktopTest, TypingDuringASaveLosesNoCharacter) {
  openWith(threeParagraphs());
  caret(0);
  type("あ");
  const json first = nextEdit();
  json stored = storedAfter(threeParagraphs(), first["request"]["block_operations"]);
  // Typed while the first save is in flight, one character at a time.
  for (const char* character : {"い", "う", "え"}) {
    caret(0);
    type(character);
  }
  iterateDefaultContextFor(700ms);
  commit(first, stored);
  json edit = nextEdit();
  EXPECT_EQ(edit["request"]["base_revision"], stored["revision"]);
  stored = storedAfter(stored, edit["request"]["block_operations"]);
  commit(edit, stored);
  EXPECT_EQ(stored["blocks"][0]["block"]["inlines"], json::array({run("一あいうえ")}));
  EXPECT_EQ(blockTexts(), json::array({"一あいうえ", "二", "三"}));
  const json clean = next("DRAFT_CLEAN");
  EXPECT_EQ(clean["payload"]["base_revision"], stored["revision"]);
}

// Another device changed the note while a save was on its way, and the user
// typed on. The stored version differs from the page; where it differs only
// in blocks the user has not touched since the save went, the page takes it
// (no conflict, so no retry can get stuck on it); where the user has
// touched the block since, it is refused.
TEST_F(EditorPageDesktopTest, ASavedVersionChangedElsewhereIsTakenWhereTheUserDidNotType) {
  struct Case {
    const char* name;
    int otherDeviceBlock;  // the block the other device changed
    bool taken;
  };
  const std::vector<Case> cases{
      {"another block", 2, true},
      {"the block typed in since", 0, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TearDown();
    view_.reset();
    window_ = nullptr;
    listener_.finished.clear();
    listener_.finished.clear();
    frames_.clear();
    cursor_ = 0;
    seq_ = 0;
    openWith(threeParagraphs());
    caret(0);
    type("あ");
    const json first = nextEdit();
    caret(0);
    type("い");  // typed while the save is in flight
    iterateDefaultContextFor(700ms);

    json stored = storedAfter(threeParagraphs(), first["request"]["block_operations"]);
    json& changed = stored["blocks"][row.otherDeviceBlock];
    changed = entry(block(changed["block"]["id"], "PARAGRAPH", json::array({run("他の端末")})),
                    changed["version"].get<int>() + 1);
    send("SAVE_RESULT", {{"edit_id", first["edit_id"]},
                         {"status", "SAVED"},
                         {"revision", stored["revision"]},
                         {"order_version", stored["order_version"]},
                         {"error_code", nullptr}});
    const std::string transfer =
        snapshot("COMMIT", stored, first["edit_id"], first["local_revision"]);
    if (!row.taken) {
      const json rejected = next("SNAPSHOT_REJECTED", 10s);
      EXPECT_EQ(rejected.value("payload", json::object()).value("transfer_id", ""), transfer);
      EXPECT_EQ(blockTexts(), json::array({"一あい", "二", "三"}));
      continue;
    }
    const json applied = next("SNAPSHOT_APPLIED", 10s);
    EXPECT_EQ(applied.value("payload", json::object()).value("revision", 0), stored["revision"]);
    EXPECT_EQ(blockTexts(), json::array({"一あい", "二", "他の端末"}));
    // What was typed since goes in the next save, on the stored version.
    const json edit = nextEdit();
    EXPECT_EQ(edit["request"]["base_revision"], stored["revision"]);
    ASSERT_EQ(edit["request"]["block_operations"].size(), 1u);
    EXPECT_EQ(edit["request"]["block_operations"][0]["block_id"], kFirst);
    EXPECT_EQ(edit["request"]["block_operations"][0]["block"]["inlines"],
              json::array({run("一あい")}));
    stored = storedAfter(stored, edit["request"]["block_operations"]);
    commit(edit, stored);
    EXPECT_EQ(next("DRAFT_CLEAN")["payload"]["base_revision"], stored["revision"]);
  }
}

TEST_F(EditorPageDesktopTest, TypingEnterAndBackspaceBecomeBlockOperations) {
  openWith(threeParagraphs());

  caret(0);
  type("あ");
  json edit = nextEdit();
  EXPECT_EQ(edit["request"]["block_operations"].size(), 1u);
  EXPECT_EQ(edit["request"]["block_operations"][0]["action"], "UPDATE");
  EXPECT_EQ(edit["request"]["block_operations"][0]["block"]["inlines"], json::array({run("一あ")}));

  // The stored note comes back: the page is clean again, and says so.
  json stored = threeParagraphs();
  stored["revision"] = 4;
  stored["blocks"][0] = entry(block(kFirst, "PARAGRAPH", json::array({run("一あ")})), 2);
  commit(edit, stored);
  const json clean = next("DRAFT_CLEAN");
  EXPECT_EQ(clean["payload"]["base_revision"], 4);
  EXPECT_EQ(clean["payload"]["local_revision"], edit["local_revision"]);

  // Enter at the end of the first block and typing: a new block with an id
  // of its own right after it; the first block is untouched.
  caret(0);
  key("Enter");
  type("新");
  edit = nextEdit();
  ASSERT_EQ(edit["request"]["block_operations"].size(), 1u);
  const json insert = edit["request"]["block_operations"][0];
  EXPECT_EQ(insert["action"], "INSERT");
  EXPECT_EQ(insert["base_block_version"], 0);
  EXPECT_EQ(insert["after_block_id"], kFirst);
  EXPECT_TRUE(isLowerUUID(insert["block_id"]));
  const std::set<std::string> existing{kFirst, kSecond, kThird};
  EXPECT_FALSE(existing.contains(insert["block_id"].get<std::string>()));
  EXPECT_EQ(insert["block"]["id"], insert["block_id"]);
  EXPECT_EQ(insert["block"]["inlines"], json::array({run("新")}));

  // Enter at the start of a block puts the new empty block above it, so the
  // text keeps its id and is not touched.
  stored["revision"] = 5;
  stored["order_version"] = 3;
  stored["blocks"].insert(stored["blocks"].begin() + 1, entry(insert["block"]));
  commit(edit, stored);
  next("DRAFT_CLEAN");
  caret(2, false);
  key("Enter");
  edit = nextEdit();
  const json split = edit["request"]["block_operations"];
  ASSERT_EQ(split.size(), 1u) << split.dump();
  EXPECT_EQ(split[0]["action"], "INSERT");
  EXPECT_EQ(split[0]["after_block_id"], insert["block_id"]);
  EXPECT_EQ(blockTexts(), json::parse(R"(["一あ","新","","二","三"])"));
  send("SAVE_RESULT", {{"edit_id", edit["edit_id"]},
                       {"status", "OFFLINE_DRAFT"},
                       {"revision", 5},
                       {"order_version", 3},
                       {"error_code", "OFFLINE"}});

  // Backspace at the start of the second block joins it into the first:
  // the first is updated and the second deleted. The unconfirmed save above
  // holds it back until native code recovers that save.
  const std::size_t from = frames_.size();
  caret(1, false);
  key("Backspace");
  iterateDefaultContextFor(900ms);
  for (const std::string& type : typesSince(from)) EXPECT_NE(type, "EDIT_BEGIN");
  stored["revision"] = 6;
  stored["order_version"] = 4;
  stored["blocks"].insert(stored["blocks"].begin() + 2, entry(split[0]["block"]));
  commit(edit, stored);
  edit = nextEdit();
  EXPECT_EQ(edit["request"]["base_revision"], 6);
  const json& joined = edit["request"]["block_operations"];
  ASSERT_EQ(joined.size(), 2u) << joined.dump();
  EXPECT_EQ(joined[0], json({{"block_id", insert["block_id"]},
                             {"base_block_version", 1},
                             {"action", "DELETE"},
                             {"block", nullptr},
                             {"after_block_id", nullptr}}));
  EXPECT_EQ(joined[1]["action"], "UPDATE");
  EXPECT_EQ(joined[1]["block_id"], kFirst);
  EXPECT_EQ(joined[1]["base_block_version"], 2);
  EXPECT_EQ(joined[1]["block"]["inlines"], json::array({run("一あ新")}));
}

TEST_F(EditorPageDesktopTest, KindsIndentAndMovesBecomeBlockOperations) {
  // One session: each change is stored (as the service would apply its
  // operations) before the next one starts from it.
  struct Case {
    std::function<void(EditorPageDesktopTest&)> act;
    json expected;  // [action, block id, changed field, its value]
  };
  const std::vector<Case> cases{
      {[](auto& t) {
         t.caret(0);
         t.key("2", {{"ctrlKey", true}, {"altKey", true}});
       },
       {"UPDATE", kFirst, "level", 2}},
      {[](auto& t) {
         t.caret(0);
         t.key("8", {{"ctrlKey", true}, {"shiftKey", true}});
       },
       {"UPDATE", kFirst, "kind", "BULLET"}},
      {[](auto& t) {
         t.caret(0);
         t.key("9", {{"ctrlKey", true}, {"shiftKey", true}});
         t.key("Enter", {{"ctrlKey", true}});
       },
       {"UPDATE", kFirst, "checked", true}},
      {[](auto& t) {
         t.caret(1);
         t.key("Tab");
       },
       {"UPDATE", kSecond, "parent_id", kFirst}},
      {[](auto& t) {
         t.caret(2);
         t.key("ArrowUp", {{"altKey", true}, {"shiftKey", true}});
       },
       {"MOVE", kThird, "after_block_id", kFirst}},
  };
  json stored = threeParagraphs();
  openWith(stored);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.expected.dump());
    row.act(*this);
    const json edit = nextEdit();
    const json& operations = edit["request"]["block_operations"];
    ASSERT_EQ(operations.size(), 1u) << operations.dump();
    EXPECT_EQ(operations[0]["action"], row.expected[0]);
    EXPECT_EQ(operations[0]["block_id"], row.expected[1]);
    const std::string field = row.expected[2];
    const json& value =
        field == "after_block_id" ? operations[0][field] : operations[0]["block"][field];
    EXPECT_EQ(value, row.expected[3]);
    stored = storedAfter(stored, operations);
    commit(edit, stored);
    next("DRAFT_CLEAN");
  }
  EXPECT_EQ(blockTexts(), json::parse(R"(["一","三","二"])"));
}

// On a Japanese keyboard Shift+7, 8 and 9 give 「'」, 「(」 and 「)」, and the
// engine's key codes for those characters name other keys (9 for 「(」): the
// list shortcuts go by the key pressed.
TEST_F(EditorPageDesktopTest, ListShortcutsFollowTheKeyPressedOnAJapaneseLayout) {
  struct Case {
    const char* key;
    const char* code;
    int keyCode;  // as the engine gives it for the character
    const char* kind;
  };
  const std::vector<Case> cases{{"(", "Digit8", 57, "BULLET"},
                                {"'", "Digit7", 222, "NUMBERED"},
                                {")", "Digit9", 48, "CHECKBOX"}};
  json stored = threeParagraphs();
  openWith(stored);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.code);
    caret(0);
    key(row.key,
        {{"ctrlKey", true}, {"shiftKey", true}, {"code", row.code}, {"keyCode", row.keyCode}});
    const json edit = nextEdit();
    const json& operations = edit["request"]["block_operations"];
    ASSERT_EQ(operations.size(), 1u) << operations.dump();
    EXPECT_EQ(operations[0]["block_id"], kFirst);
    EXPECT_EQ(operations[0]["block"]["kind"], std::string(row.kind));
    stored = storedAfter(stored, operations);
    commit(edit, stored);
    next("DRAFT_CLEAN");
  }
}

TEST_F(EditorPageDesktopTest, UndoAndRedoFollowHistoryActions) {
  openWith(threeParagraphs());
  caret(0);
  type("a");
  const json state = next("HISTORY_STATE");
  const int revision = state["payload"]["local_revision"];
  EXPECT_EQ(state["payload"]["can_undo"], true);
  EXPECT_EQ(state["payload"]["request_id"], nullptr);

  // An action for another revision answers with the state and does nothing.
  const std::string stale = crypto::UUID::random().lowercaseString();
  send("HISTORY_ACTION",
       {{"action", "UNDO"}, {"expected_local_revision", revision + 5}, {"request_id", stale}});
  json answer = next("HISTORY_STATE");
  EXPECT_EQ(answer["payload"]["request_id"], stale);
  EXPECT_EQ(answer["payload"]["local_revision"], revision);
  EXPECT_EQ(blockTexts()[0], "一a");

  const std::string undo = crypto::UUID::random().lowercaseString();
  send("HISTORY_ACTION",
       {{"action", "UNDO"}, {"expected_local_revision", revision}, {"request_id", undo}});
  answer = next("HISTORY_STATE");
  EXPECT_EQ(answer["payload"], json({{"local_revision", revision + 1},
                                     {"can_undo", false},
                                     {"can_redo", true},
                                     {"request_id", undo}}));
  EXPECT_EQ(blockTexts()[0], "一");
  // Back at the stored text: no edit, the draft is clean.
  EXPECT_EQ(next("DRAFT_CLEAN")["payload"]["local_revision"], revision + 1);

  const std::string redo = crypto::UUID::random().lowercaseString();
  send("HISTORY_ACTION",
       {{"action", "REDO"}, {"expected_local_revision", revision + 1}, {"request_id", redo}});
  EXPECT_EQ(next("HISTORY_STATE")["payload"]["request_id"], redo);
  EXPECT_EQ(blockTexts()[0], "一a");
  EXPECT_EQ(nextEdit()["local_revision"], revision + 2);
}

TEST_F(EditorPageDesktopTest, CompositionHoldsEditsUntilItEnds) {
  openWith(threeParagraphs());
  caret(0);
  ASSERT_TRUE(
      call("document.querySelector('.note-body').dispatchEvent("
           "new CompositionEvent('compositionstart', {data: '', bubbles: true})); return true;")
          .isTrue());
  const json start = next("COMPOSITION");
  EXPECT_EQ(start["payload"]["state"], "START");
  EXPECT_TRUE(isLowerUUID(start["payload"]["composition_id"]));
  type("にほんご");
  const std::size_t from = frames_.size();
  iterateDefaultContextFor(1500ms);
  for (const std::string& type : typesSince(from)) EXPECT_NE(type, "EDIT_BEGIN");

  ASSERT_TRUE(call("document.querySelector('.note-body').dispatchEvent("
                   "new CompositionEvent('compositionend', {data: 'にほんご', bubbles: true})); "
                   "return true;")
                  .isTrue());
  const json end = next("COMPOSITION");
  EXPECT_EQ(end["payload"],
            json({{"state", "END"}, {"composition_id", start["payload"]["composition_id"]}}));
  const json edit = nextEdit();
  EXPECT_EQ(edit["request"]["block_operations"][0]["block"]["inlines"],
            json::array({run("一にほんご")}));
}

// A composition keeps the block it is typed in as it was: its kind, its
// attributes and its place, whether the block is empty or not, first or
// last, stored or just made by Enter. Only its text changes, by what was
// committed.
TEST_F(EditorPageDesktopTest, ACompositionKeepsTheKindOfItsBlock) {
  struct Kind {
    const char* kind;
    json level;
    json checked;
  };
  const std::vector<Kind> kinds{{"BULLET", nullptr, nullptr},
                                {"NUMBERED", nullptr, nullptr},
                                {"CHECKBOX", nullptr, true},
                                {"HEADING", 2, nullptr},
                                {"QUOTE", nullptr, nullptr}};
  enum class Place { emptyFirst, filledFirst, filledLast, newLast };
  const std::vector<std::pair<Place, const char*>> places{
      {Place::emptyFirst, "an empty first item"},
      {Place::filledFirst, "the end of a first item with text"},
      {Place::filledLast, "the end of a last item with text"},
      {Place::newLast, "a new item made by Enter after the last"}};
  for (const Kind& kind : kinds) {
    for (const auto& [place, name] : places) {
      SCOPED_TRACE(std::string(kind.kind) + " in " + name);
      const json firstText = place == Place::emptyFirst ? json::array() : json::array({run("一")});
      json stored = note(json::array(
          {entry(block(kFirst, kind.kind, firstText, nullptr, kind.level, kind.checked)),
           entry(block(kSecond, kind.kind, json::array({run("二")}), kFirst, kind.level,
                       kind.checked))}));
      openWith(stored);
      std::size_t at = place == Place::filledLast ? 1 : 0;
      if (place == Place::newLast) {
        caret(1);
        key("Enter");
        const json edit = nextEdit();
        ASSERT_EQ(edit["request"]["block_operations"].size(), 1u);
        ASSERT_EQ(edit["request"]["block_operations"][0]["action"], "INSERT");
        stored = storedAfter(stored, edit["request"]["block_operations"]);
        commit(edit, stored);
        next("DRAFT_CLEAN");
        at = 2;
      }
      caret(static_cast<int>(at));
      compose("にほんご", "日本語");
      const json edit = nextEdit();
      const json after = storedAfter(stored, edit["request"]["block_operations"]);
      json expected = stored;
      json& inlines = expected["blocks"][at]["block"]["inlines"];
      const std::string before = inlines.empty() ? "" : inlines[0]["text"].get<std::string>();
      inlines = json::array({run(before + "日本語")});
      ASSERT_EQ(after["blocks"].size(), expected["blocks"].size()) << after.dump();
      for (std::size_t i = 0; i < expected["blocks"].size(); ++i)
        EXPECT_EQ(after["blocks"][i]["block"], expected["blocks"][i]["block"]) << "block " << i;
      close();
    }
  }
}

TEST_F(EditorPageDesktopTest, AReadOnlyNoteTakesNoInput) {
  openWith(threeParagraphs(), true);
  const std::size_t from = frames_.size();
  caret(0);
  type("x");
  key("Enter");
  send("HISTORY_ACTION", {{"action", "UNDO"},
                          {"expected_local_revision", 0},
                          {"request_id", crypto::UUID::random().lowercaseString()}});
  const json answer = next("HISTORY_STATE");
  EXPECT_EQ(answer["payload"]["can_undo"], false);
  iterateDefaultContextFor(900ms);
  EXPECT_EQ(blockTexts(), json::parse(R"(["一","二","三"])"));
  for (const std::string& type : typesSince(from)) {
    EXPECT_NE(type, "EDIT_BEGIN");
    EXPECT_NE(type, "COMPOSITION");
  }
}

TEST_F(EditorPageDesktopTest, RevokeAndResetStopThePage) {
  for (const auto& [last, payload] : std::vector<std::pair<std::string, json>>{
           {"REVOKE", {{"reason", "NAVIGATED"}}},
           {"ERROR", {{"code", "BAD_FRAME"}, {"reset_required", true}}}}) {
    SCOPED_TRACE(last);
    TearDown();
    window_ = nullptr;
    listener_.finished.clear();
    listener_.finished.clear();
    frames_.clear();
    cursor_ = 0;
    seq_ = 0;
    openWith(threeParagraphs());
    send(last, payload);
    iterateDefaultContextFor(200ms);
    const std::size_t from = frames_.size();
    caret(0);
    type("x");
    send("HISTORY_ACTION", {{"action", "UNDO"},
                            {"expected_local_revision", 0},
                            {"request_id", crypto::UUID::random().lowercaseString()}});
    iterateDefaultContextFor(900ms);
    EXPECT_EQ(typesSince(from), std::vector<std::string>{});
    EXPECT_EQ(blockTexts(), json::parse(R"(["一","二","三"])"));
  }
}

TEST_F(EditorPageDesktopTest, PastedHTMLIsReducedToTheNoteModel) {
  openWith(threeParagraphs());
  caret(2);
  ASSERT_TRUE(call("const data = new DataTransfer();"
                   "data.setData('text/html', html); data.setData('text/plain', 'x');"
                   "const event = new ClipboardEvent('paste', {clipboardData: data, bubbles: true, "
                   "cancelable: true});"
                   "document.querySelector('.note-body').dispatchEvent(event); return true;",
                   {{"html",
                     "<h5>題</h5><p><a href=\"javascript:alert(1)\">悪</a><a "
                     "href=\"https://ok.example/\">良</a>"
                     "<script>window.bad=1</script><img src=\"x.png\"><span "
                     "style=\"color:red\">赤</span></p>"
                     "<ul><li>項目</li></ul>"}})
                  .isTrue());
  const json operations = nextEdit()["request"]["block_operations"];
  ASSERT_FALSE(operations.empty());
  json runs = json::array();
  for (const json& operation : operations) {
    if (!operation["block"].is_object()) continue;
    EXPECT_NE(operation["block"]["kind"], "IMAGE");
    for (const json& inline_ : operation["block"]["inlines"]) runs.push_back(inline_);
  }
  // The unsafe link keeps its text without the link; the safe one stays a
  // link; the script's text and the image are gone.
  const std::string all = runs.dump();
  EXPECT_EQ(all.find("javascript"), std::string::npos) << all;
  EXPECT_NE(all.find(run("悪").dump()), std::string::npos) << all;
  EXPECT_NE(all.find(run("良", {"LINK"}, "https://ok.example/").dump()), std::string::npos) << all;
  EXPECT_EQ(all.find("window.bad"), std::string::npos) << all;
  EXPECT_FALSE(call("return window.bad === 1;").value.get<bool>());
}

TEST_F(EditorPageDesktopTest, PageQuestionsAreAnsweredFromTheDraft) {
  openWith(threeParagraphs());
  const auto summary = [&](const std::string& mode, const json& session) {
    const json request = {{"operation", "summary"},
                          {"session_id", session},
                          {"document_handle", binding_["document_handle"]},
                          {"nonce", binding_["nonce"]},
                          {"mode", mode},
                          {"local_revision", nullptr}};
    return call(EditorPage::summaryInput(request)).value;
  };
  const auto comparisonPreflight = [&](int localRevision) {
    const json request = {{"operation", "comparison"},
                          {"session_id", binding_["session_id"]},
                          {"document_handle", binding_["document_handle"]},
                          {"nonce", binding_["nonce"]},
                          {"transfer_id", crypto::UUID::random().lowercaseString()},
                          {"local_revision", localRevision},
                          {"revision", 3},
                          {"order_version", 2}};
    return call(EditorPage::historyComparisonPreflight(request)).isTrue();
  };

  EXPECT_EQ(summary("INSPECT", binding_["session_id"]), json({{"state", "READY"},
                                                              {"local_revision", 0},
                                                              {"revision", 3},
                                                              {"order_version", 2},
                                                              {"meaningful_text", true}}));
  EXPECT_EQ(summary("INSPECT", crypto::UUID::random().lowercaseString())["state"], "STALE");
  EXPECT_TRUE(comparisonPreflight(0));

  // Unsent typing: not settled. A preparing summary has it sent at once
  // instead of after the pause.
  caret(0);
  const auto typed = std::chrono::steady_clock::now();
  type("x");
  EXPECT_FALSE(comparisonPreflight(1));
  EXPECT_EQ(summary("INSPECT", binding_["session_id"])["state"], "WAIT");
  EXPECT_EQ(summary("PREPARE", binding_["session_id"])["state"], "WAIT");
  const json edit = nextEdit();
  EXPECT_LT(std::chrono::steady_clock::now() - typed, 450ms);

  json stored = threeParagraphs();
  stored["revision"] = 4;
  stored["blocks"][0] = entry(block(kFirst, "PARAGRAPH", json::array({run("一x")})), 2);
  commit(edit, stored);
  const json answer = summary("PREPARE", binding_["session_id"]);
  EXPECT_EQ(answer["state"], "READY");
  EXPECT_EQ(answer["revision"], 4);
  EXPECT_EQ(answer["local_revision"], edit["local_revision"]);

  ASSERT_TRUE(
      call("document.querySelector('.note-body').dispatchEvent("
           "new CompositionEvent('compositionstart', {data: '', bubbles: true})); return true;")
          .isTrue());
  EXPECT_EQ(summary("INSPECT", binding_["session_id"])["state"], "COMPOSING");
}

// An earlier image's placement handed back in pieces goes in as that very
// edit: the same edit id and request, and the image shown; a placement for
// another base, or pieces that do not add up, are refused.
TEST_F(EditorPageDesktopTest, AnEarlierImagePlacementComesBackAsThatVeryEdit) {
  const json stored = threeParagraphs();
  openWith(stored);
  const json image = block(kImage, "IMAGE", json::array(), nullptr, nullptr, nullptr, kAttachment);
  const json body = {{"base_revision", 3},
                     {"base_order_version", 2},
                     {"block_operations", json::array({{{"block_id", kImage},
                                                        {"base_block_version", 0},
                                                        {"action", "INSERT"},
                                                        {"block", image},
                                                        {"after_block_id", kFirst}}})}};
  const std::string editID = crypto::UUID::random().lowercaseString();
  const auto restore = [&](const json& placement, const std::string& digest = "") {
    const std::string text = placement.dump();
    const json identity = {{"session_id", binding_["session_id"]},
                           {"document_handle", binding_["document_handle"]},
                           {"nonce", binding_["nonce"]},
                           {"transfer_id", crypto::UUID::random().lowercaseString()}};
    json begin = identity;
    begin.update({{"stage", "BEGIN"},
                  {"edit_id", editID},
                  {"bytes", text.size()},
                  {"chunks", 1},
                  {"sha256", digest.empty() ? crypto::sha256Hex(text) : digest}});
    json chunk = identity;
    chunk.update({{"stage", "CHUNK"}, {"index", 0}, {"base64", base64(text)}});
    json end = identity;
    end["stage"] = "END";
    std::vector<json> answers;
    for (const json& message : {begin, chunk, end})
      answers.push_back(call(EditorPage::imagePlacementRestore(message)).value);
    return answers;
  };

  EXPECT_EQ(restore(body, std::string(64, '0')), (std::vector<json>{true, true, false}))
      << "another digest";
  json otherBase = body;
  otherBase["base_revision"] = 2;
  EXPECT_EQ(restore(otherBase).back(), false) << "made against another base";

  EXPECT_EQ(restore(body), (std::vector<json>{true, true, true}));
  const json edit = nextEdit();
  EXPECT_EQ(edit["edit_id"], editID);
  EXPECT_EQ(edit["request"], body);
  EXPECT_EQ(call("return [...document.querySelectorAll('.note-body > .block')].map(b => "
                 "b.dataset.kind);")
                .value,
            json::parse(R"(["PARAGRAPH","IMAGE","PARAGRAPH","PARAGRAPH"])"));
  // Stored as sent: the page takes the saved note and has nothing more to send.
  EXPECT_EQ(commit(edit, storedAfter(stored, body["block_operations"]))["type"],
            "SNAPSHOT_APPLIED");
  settle();
  EXPECT_EQ(call("return document.querySelectorAll('.note-body > .block').length;").value, 4);
}

TEST_F(EditorPageDesktopTest, RemoteCopiesMeetTheDraftAndItsHistory) {
  openWith(threeParagraphs());

  // Unsent typing: the server copy is presented, not applied, and native
  // code has learned of the typing before it reads the answer.
  caret(0);
  type("a");
  std::size_t from = frames_.size();
  json remote = threeParagraphs();
  remote["revision"] = 4;
  remote["blocks"][2]["block"]["inlines"] = json::array({run("他")});
  snapshot("REMOTE", remote);
  EXPECT_EQ(next("SNAPSHOT_PRESENTED")["payload"]["disposition"], "CONFLICT");
  const std::vector<std::string> order = typesSince(from);
  const auto selection = std::find(order.begin(), order.end(), "SELECTION");
  EXPECT_LT(selection - order.begin(),
            std::find(order.begin(), order.end(), "SNAPSHOT_PRESENTED") - order.begin());
  EXPECT_EQ(blockTexts(), json::parse(R"(["一a","二","三"])"));

  const json edit = nextEdit();
  json stored = threeParagraphs();
  stored["revision"] = 4;
  stored["blocks"][0] = entry(block(kFirst, "PARAGRAPH", json::array({run("一a")})), 2);
  commit(edit, stored);
  settle();

  // A clean draft with history: a change to a block the history did not
  // touch is taken and the history stays; one to a touched block, or a
  // new order, is presented instead.
  json untouched = stored;
  untouched["revision"] = 5;
  untouched["blocks"][2] = entry(block(kThird, "PARAGRAPH", json::array({run("三+")})), 2);
  snapshot("REMOTE", untouched);
  EXPECT_EQ(next("SNAPSHOT_APPLIED")["payload"]["revision"], 5);
  EXPECT_EQ(blockTexts(), json::parse(R"(["一a","二","三+"])"));
  EXPECT_EQ(next("HISTORY_STATE")["payload"]["can_undo"], true);

  struct Case {
    std::function<void(json&)> change;
    std::string disposition;
  };
  for (const Case& row : std::vector<Case>{
           {[](json& copy) {
              copy["blocks"][0] = entry(block(kFirst, "PARAGRAPH", json::array({run("別")})), 3);
            },
            "HISTORY_CONFLICT"},
           {[](json& copy) { std::swap(copy["blocks"][1], copy["blocks"][2]); },
            "HISTORY_UNSUPPORTED"}}) {
    json copy = untouched;
    copy["revision"] = 6;
    row.change(copy);
    snapshot("REMOTE", copy);
    EXPECT_EQ(next("SNAPSHOT_PRESENTED")["payload"]["disposition"], row.disposition);
    EXPECT_EQ(blockTexts(), json::parse(R"(["一a","二","三+"])"));
  }

  // A copy to compare against is always presented.
  snapshot("CONFLICT", untouched);
  EXPECT_EQ(next("SNAPSHOT_PRESENTED")["payload"]["disposition"], "CONFLICT");
}

// --- rewrites: the proposal and the saved note arrive as chunked transfers ---

// How a test spoils a rewrite transfer on its way.
struct Spoil {
  std::optional<std::string> digest;
  bool swapFirstChunks = false;
  bool dropLastChunk = false;
  std::optional<std::string> chunkTransfer;
};

class EditorPageRewriteTest : public EditorPageDesktopTest {
 public:
  static constexpr char kOperation[] = "0b1c2d3e-4f5a-4b6c-8d7e-8f9a0b1c2d3e";
  static constexpr char kCandidate[] = "1c2d3e4f-5a6b-4c7d-8e8f-9a0b1c2d3e4f";

  // The identity of a rewrite of the shown note, at the page's revision.
  json identity() {
    const PageCallResult target = call(EditorPage::noteRewriteTarget(
        json{{"session", binding_["session_id"]}, {"operation_id", kOperation}}));
    const json& reply = target.value;
    EXPECT_TRUE(reply.contains("local_revision")) << reply.dump();
    return {{"session_id", binding_["session_id"]},
            {"document_handle", binding_["document_handle"]},
            {"nonce", binding_["nonce"]},
            {"local_revision", reply.value("local_revision", json(0))},
            {"selection_revision", reply.value("selection_revision", json(0))},
            {"operation_id", kOperation},
            {"candidate_id", kCandidate},
            {"candidate_version", 1}};
  }

  // Sends `payload` as native code sends a rewrite transfer; its id.
  std::string transfer(const std::string& stage, const json& payload, const Spoil& spoil = {}) {
    const std::string text = canonicalJSONData(payload);
    const std::string id = crypto::UUID::random().lowercaseString();
    const std::size_t chunks = (text.size() + 65535) / 65536;
    send("REWRITE_TRANSFER_BEGIN", {{"operation_id", kOperation},
                                    {"transfer", id},
                                    {"stage", stage},
                                    {"candidate_id", kCandidate},
                                    {"candidate_version", 1},
                                    {"bytes", text.size()},
                                    {"sha256", spoil.digest.value_or(crypto::sha256Hex(text))},
                                    {"chunks", chunks}});
    std::vector<std::size_t> order;
    for (std::size_t index = 0; index < chunks; ++index) order.push_back(index);
    if (spoil.swapFirstChunks && chunks > 1) std::swap(order[0], order[1]);
    if (spoil.dropLastChunk) order.pop_back();
    for (std::size_t index : order)
      send("REWRITE_TRANSFER_CHUNK",
           {{"operation_id", kOperation},
            {"transfer", spoil.chunkTransfer.value_or(id)},
            {"index", index},
            {"base64", base64(std::string_view(text).substr(index * 65536, 65536))}});
    send("REWRITE_TRANSFER_END", {{"operation_id", kOperation}, {"transfer", id}});
    return id;
  }

  json prepareRequest(const json& id, const json& proposed) {
    return {{"identity", id},
            {"expected_note_revision", 3},
            {"expected_order_version", 2},
            {"target", {{"mode", "WHOLE_NOTE"}}},
            {"proposed_note", proposed}};
  }

  json status(const json& id) {
    return call(EditorPage::noteRewriteStatus(json{{"identity", id}, {"prepared_token", nullptr}}))
        .value;
  }

  // Prepares `proposed`, has the page show `saved` as the service stored
  // it and gives the input back, as native code does for an applied
  // rewrite; the identity it used.
  json applyRewrite(const json& proposed, const json& saved) {
    const json id = identity();
    transfer("PREPARE", prepareRequest(id, proposed));
    const json token = next("REWRITE_RECEIPT")["payload"]["prepared_token"];
    transfer("COMMITTED", {{"identity", id},
                           {"prepared_token", token},
                           {"apply_request_sha256", std::string(64, 'c')},
                           {"note", saved}});
    EXPECT_EQ(next("REWRITE_RECEIPT")["payload"].value("disposition", ""), "APPLIED");
    EXPECT_TRUE(call(EditorPage::noteRewriteRelease(json{{"identity", id},
                                                         {"prepared_token", token},
                                                         {"reason", "APPLIED_NATIVE_SETTLED"}}))
                    .value.value("released", false));
    settle();
    return id;
  }

  // The page's own undo key path: native code turns Ctrl+Z (or
  // Ctrl+Shift+Z) into a history action for the page's current revision.
  void historyKey(const char* action) {
    send("HISTORY_ACTION", {{"action", action},
                            {"expected_local_revision", pageRevision()},
                            {"request_id", crypto::UUID::random().lowercaseString()}});
  }
  json pageRevision() {
    return call(EditorPage::noteRewriteStatus(
                    json{{"identity", nullptr}, {"prepared_token", nullptr}}))
        .value["local_revision"];
  }

  // A click through the X server at the middle of the page's element
  // `selector`; false when there is none on screen.
  bool click(const std::string& selector) {
    const PageCallResult centre = call(
        "const n = document.querySelector(selector); if (!n) return null;"
        "n.scrollIntoView({block: 'nearest'}); const r = n.getBoundingClientRect();"
        "return {x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)};",
        {{"selector", selector}});
    if (!centre.value.is_object()) return false;
    GtkWidget* toplevel = gtk_widget_get_toplevel(view_->widget());
    int x = 0;
    int y = 0;
    int originX = 0;
    int originY = 0;
    if (!gtk_widget_translate_coordinates(view_->widget(), toplevel, centre.value["x"].get<int>(),
                                          centre.value["y"].get<int>(), &x, &y))
      return false;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
    clickScreenForTesting(originX + x, originY + y);
    iterateDefaultContextFor(150ms);
    return true;
  }

  // Every value of the table the page's and native code's canonical
  // writers are both checked against, and text long enough to cut a
  // character of three bytes across two chunks.
  static json awkwardProposal() {
    std::ifstream file(NORVALE_EDITOR_PAGE_TESTS "/canonical-fixtures.json");
    const json cases = json::parse(file);
    json values = json::array();
    for (const json& row : cases) values.push_back(row["value"]);
    json proposed = threeParagraphs();
    proposed["blocks"][1] = entry(block(kSecond, "PARAGRAPH", json::array({run("二（改稿）")})));
    proposed["cases"] = values;
    proposed["long"] = std::string(1, 'x') + [] {
      std::string text;
      for (int i = 0; i < 30000; ++i) text += "あ";
      return text;
    }();
    return proposed;
  }
};

TEST_F(EditorPageRewriteTest, AProposalArrivesInChunksIsHeldAndTheSavedNoteShownOnce) {
  openWith(threeParagraphs());
  const json id = identity();
  const json proposed = awkwardProposal();
  const std::string prepared = transfer("PREPARE", prepareRequest(id, proposed));
  const json receipt = next("REWRITE_RECEIPT")["payload"];
  ASSERT_EQ(receipt.value("disposition", ""), "PREPARED") << receipt.dump();
  const json token = receipt["prepared_token"];
  EXPECT_TRUE(isLowerUUID(token));
  // Both sides write the proposal's canonical text byte for byte alike.
  EXPECT_EQ(receipt,
            (json{{"disposition", "PREPARED"},
                  {"operation_id", kOperation},
                  {"transfer_id", prepared},
                  {"candidate_id", kCandidate},
                  {"candidate_version", 1},
                  {"prepared_token", token},
                  {"local_revision", id["local_revision"]},
                  {"prospective_sha256", crypto::sha256Hex(canonicalJSONData(proposed))}}));
  EXPECT_EQ(status(id)["state"], "PREPARED");

  // The input is held: typing changes nothing.
  caret(0);
  type("x");
  EXPECT_EQ(blockTexts(), json::parse(R"(["一","二","三"])"));

  json saved = threeParagraphs();
  saved["blocks"][1] = entry(block(kSecond, "PARAGRAPH", json::array({run("二（改稿）")})), 2);
  saved["revision"] = 4;
  const std::string committed =
      transfer("COMMITTED", {{"identity", id},
                             {"prepared_token", token},
                             {"apply_request_sha256", std::string(64, 'c')},
                             {"note", saved}});
  const json applied = next("REWRITE_RECEIPT")["payload"];
  EXPECT_EQ(applied, (json{{"disposition", "APPLIED"},
                           {"operation_id", kOperation},
                           {"transfer_id", committed},
                           {"candidate_id", kCandidate},
                           {"candidate_version", 1},
                           {"prepared_token", token},
                           {"local_revision", id["local_revision"]},
                           {"revision", 4},
                           {"order_version", 2}}));
  EXPECT_EQ(blockTexts(), json::parse(R"(["一","二（改稿）","三"])"));
  EXPECT_EQ(status(id)["state"], "APPLIED");

  // Once released the note takes typing again.
  EXPECT_EQ(
      call(EditorPage::noteRewriteRelease(json{
               {"identity", id}, {"prepared_token", token}, {"reason", "APPLIED_NATIVE_SETTLED"}}))
          .value,
      (json{{"released", true},
            {"operation_id", kOperation},
            {"prepared_token", token},
            {"local_revision", id["local_revision"]},
            {"composing", false},
            {"ordinary_blocked", false}}));
  caret(0);
  type("x");
  EXPECT_EQ(blockTexts()[0], "一x");
}

// The review over the note is answered by clicks on its own controls: each
// button hands back its decision, 選んだ箇所を反映 only once a block was
// left out, and the review is gone afterwards.
TEST_F(EditorPageRewriteTest, AReviewIsAnsweredByClicksOnItsButtons) {
  openWith(threeParagraphs());
  json proposed = threeParagraphs();
  proposed["blocks"][0] = entry(block(kFirst, "PARAGRAPH", json::array({run("一（改稿）")})));
  proposed["blocks"][2] = entry(block(kThird, "PARAGRAPH", json::array({run("参")})));
  const std::string chooseThird = std::string("[data-block-id='") + kThird + "']";
  const std::string chosen = ".rewrite-review-actions button:nth-child(2)";
  struct Case {
    const char* name;
    std::vector<std::string> clicks;
    json decision;
  };
  const std::vector<Case> cases = {
      {"すべて反映", {".rewrite-primary"}, {{"action", "apply"}, {"selected", nullptr}}},
      // With every block chosen the button does nothing; leaving the third
      // out makes it apply the first alone.
      {"選んだ箇所を反映",
       {chosen, chooseThird, chosen},
       {{"action", "apply"}, {"selected", json::array({kFirst})}}},
      {"破棄", {".rewrite-review-actions button:nth-child(3)"}, {{"action", "discard"}}},
      {"閉じる", {".rewrite-review-actions button:nth-child(4)"}, {{"action", "close"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PageCallResult> decided;
    view_->callPageFunction(
        EditorPage::showRewriteReview(json{{"id", crypto::UUID::random().lowercaseString()},
                                           {"session", binding_["session_id"]},
                                           {"handle", binding_["document_handle"]},
                                           {"nonce", binding_["nonce"]},
                                           {"localRevision", pageRevision()},
                                           {"selectionRevision", pageRevision()},
                                           {"revision", 3},
                                           {"orderVersion", 2},
                                           {"remainingMs", 600000},
                                           {"proposed", proposed}}),
        [&decided](PageCallResult answer) { decided = std::move(answer); });
    ASSERT_TRUE(iterateDefaultContextUntil(
        [&] { return call("return document.querySelector('.rewrite-review') !== null;").isTrue(); },
        10s));
    EXPECT_EQ(call("return [...document.querySelectorAll('.rewrite-review-text')]"
                   ".map(t => [t.querySelector('del')?.textContent ?? null,"
                   " t.querySelector('ins')?.textContent ?? null]);")
                  .value,
              json::parse(R"([[null,"（改稿）"],["三","参"]])"));
    for (const std::string& selector : c.clicks) {
      ASSERT_TRUE(click(selector)) << selector;
      if (&selector != &c.clicks.back()) EXPECT_FALSE(decided) << "answered early: " << selector;
    }
    ASSERT_TRUE(iterateDefaultContextUntil([&] { return decided.has_value(); }, 10s));
    EXPECT_EQ(decided->value, c.decision);
    EXPECT_FALSE(call("return document.querySelector('.rewrite-review') !== null;").isTrue());
  }
  // Deciding changed nothing in the note: native code applies.
  EXPECT_EQ(blockTexts(), json::parse(R"(["一","二","三"])"));
}

// A proposal that deletes a paragraph and turns another into a heading
// changes no text the user keeps: the review still lists both changes, the
// deleted paragraph struck through and the heading named, counts them as
// applying them changes them, and each can be left out.
TEST_F(EditorPageRewriteTest, AReviewShowsDeletedAndReKindedBlocks) {
  openWith(threeParagraphs());
  json proposed = threeParagraphs();
  proposed["blocks"][0] = entry(block(kFirst, "HEADING", json::array({run("一")}), nullptr, 2));
  proposed["blocks"].erase(1);
  const auto show = [&](std::optional<PageCallResult>& decided) {
    view_->callPageFunction(
        EditorPage::showRewriteReview(json{{"id", crypto::UUID::random().lowercaseString()},
                                           {"session", binding_["session_id"]},
                                           {"handle", binding_["document_handle"]},
                                           {"nonce", binding_["nonce"]},
                                           {"localRevision", pageRevision()},
                                           {"selectionRevision", pageRevision()},
                                           {"revision", 3},
                                           {"orderVersion", 2},
                                           {"remainingMs", 600000},
                                           {"proposed", proposed}}),
        [&decided](PageCallResult answer) { decided = std::move(answer); });
    return iterateDefaultContextUntil(
        [&] { return call("return document.querySelector('.rewrite-review') !== null;").isTrue(); },
        10s);
  };
  std::optional<PageCallResult> decided;
  ASSERT_TRUE(show(decided));
  EXPECT_EQ(call("return document.querySelector('.rewrite-review-note').textContent;").value,
            "2か所の変更があります。反映する箇所を選べます。");
  EXPECT_EQ(
      call("return [...document.querySelectorAll('.rewrite-review-item')].map(i => ["
           " i.querySelector('input').dataset.blockId,"
           " [...i.querySelectorAll('.rewrite-review-mark')].map(m => m.textContent),"
           " i.querySelector('del')?.textContent ?? null,"
           " i.querySelector('.rewrite-review-text').textContent]);")
          .value,
      (json::array({json::array({kFirst, json::array({"段落から見出し2に変更"}), nullptr, "一"}),
                    json::array({kSecond, json::array({"削除"}), "二", "二"})})));
  std::optional<bool> written;
  view_->writeSnapshotPNG(NORVALE_EDITORPAGE_TEST_OUTPUT_DIR "/editor-review-structure.png",
                          [&written](bool ok, const std::string&) { written = ok; });
  ASSERT_TRUE(iterateDefaultContextUntil([&written] { return written.has_value(); }, 30s));
  EXPECT_TRUE(*written);

  // Keeping the paragraph: only the heading is applied.
  ASSERT_TRUE(click(std::string("[data-block-id='") + kSecond + "']"));
  ASSERT_TRUE(click(".rewrite-review-actions button:nth-child(2)"));
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return decided.has_value(); }, 10s));
  EXPECT_EQ(decided->value, (json{{"action", "apply"}, {"selected", json::array({kFirst})}}));

  decided.reset();
  ASSERT_TRUE(show(decided));
  ASSERT_TRUE(click(".rewrite-primary"));
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return decided.has_value(); }, 10s));
  EXPECT_EQ(decided->value, (json{{"action", "apply"}, {"selected", nullptr}}));
  EXPECT_EQ(blockTexts(), json::parse(R"(["一","二","三"])"));
}

// The review keeps above what the chat covers of the view, its list giving
// up height first and its answers always shown; room given back while a
// press is held waits for the release, so the press lands where it began.
TEST_F(EditorPageRewriteTest, AReviewKeepsAboveTheChatsCover) {
  openWith(threeParagraphs());
  json proposed = threeParagraphs();
  for (int i = 0; i < 3; ++i)
    proposed["blocks"][i] = entry(block(proposed["blocks"][i]["block"]["id"].get<std::string>(),
                                        "PARAGRAPH", json::array({run("改稿した段落")})));
  view_->callPageFunction(
      EditorPage::showRewriteReview(json{{"id", crypto::UUID::random().lowercaseString()},
                                         {"session", binding_["session_id"]},
                                         {"handle", binding_["document_handle"]},
                                         {"nonce", binding_["nonce"]},
                                         {"localRevision", pageRevision()},
                                         {"selectionRevision", pageRevision()},
                                         {"revision", 3},
                                         {"orderVersion", 2},
                                         {"remainingMs", 600000},
                                         {"proposed", proposed}}),
      [](PageCallResult) {});
  ASSERT_TRUE(iterateDefaultContextUntil(
      [&] { return call("return document.querySelector('.rewrite-review') !== null;").isTrue(); },
      10s));
  // The bottoms of the review and of its answers, and the view's height.
  const auto layout = [this] {
    return call(
               "const box = (s) => document.querySelector(s).getBoundingClientRect();"
               "return {review: box('.rewrite-review').bottom,"
               " actions: box('.rewrite-review-actions').bottom, view: innerHeight};")
        .value;
  };
  const json open = layout();
  const double view = open["view"].get<double>();
  const double uncovered = open["review"].get<double>() - 20;
  ASSERT_GT(uncovered, 160) << open.dump();
  const auto cover = [this](double height) { return call(EditorPage::chatCover(height)).isTrue(); };

  ASSERT_TRUE(cover(view - uncovered));
  json covered = layout();
  EXPECT_LE(covered["review"].get<double>(), uncovered) << covered.dump();
  EXPECT_LE(covered["actions"].get<double>(), uncovered) << covered.dump();
  EXPECT_GT(covered["actions"].get<double>(), 0) << covered.dump();

  // A press is held when the chat goes away: the review stays as it is
  // until the press ends.
  call("document.dispatchEvent(new PointerEvent('pointerdown')); return true;");
  ASSERT_TRUE(cover(0));
  EXPECT_EQ(layout(), covered);
  call("document.dispatchEvent(new PointerEvent('pointerup')); return true;");
  EXPECT_EQ(layout(), open);

  // A chat over all of the view leaves the review its least height; a
  // height that means nothing is refused.
  ASSERT_TRUE(cover(view + 100));
  const json least =
      call(
          "const r = document.querySelector('.rewrite-review').getBoundingClientRect();"
          "return r.height;")
          .value;
  EXPECT_GE(least.get<double>(), 147.5);
  EXPECT_FALSE(call(EditorPage::chatCover(-1)).isTrue());
  EXPECT_FALSE(call(EditorPage::chatCover("1px")).isTrue());
}

// Ctrl+Z right after an applied rewrite undoes it through native code: the
// page holds its input and sends the history request with the digests of
// the blocks it goes from and to; once the saved undo is shown, Ctrl+Shift+Z
// asks for the redo the same way.
TEST_F(EditorPageRewriteTest, TheUndoKeyOnAnAppliedRewriteAsksNativeCodeToUndoIt) {
  openWith(threeParagraphs());
  json proposed = threeParagraphs();
  proposed["blocks"][1] = entry(block(kSecond, "PARAGRAPH", json::array({run("二（改稿）")})));
  json saved = proposed;
  saved["blocks"][1]["version"] = 2;
  saved["revision"] = 4;
  applyRewrite(proposed, saved);
  ASSERT_EQ(blockTexts(), json::parse(R"(["一","二（改稿）","三"])"));
  const auto digest = [](const json& note) {
    json content = json::array();
    for (const json& item : note["blocks"]) content.push_back(item["block"]);
    return crypto::sha256Hex(canonicalJSONData(content));
  };

  historyKey("UNDO");
  const json undo = next("REWRITE_HISTORY_REQUEST")["payload"];
  EXPECT_EQ(undo["direction"], "UNDO");
  EXPECT_EQ(undo["candidate_id"], kCandidate);
  EXPECT_EQ(undo["candidate_version"], 1);
  EXPECT_EQ(undo["history_version"], 1);
  EXPECT_EQ(undo["revision"], 4);
  EXPECT_EQ(undo["order_version"], 2);
  EXPECT_EQ(undo["source_content_sha256"], digest(saved));
  EXPECT_EQ(undo["target_content_sha256"], digest(threeParagraphs()));
  EXPECT_EQ(undo["restored_block_ids"],
            (json::array({{{"source_block_id", kSecond}, {"restored_block_id", kSecond}}})));
  EXPECT_TRUE(isLowerUUID(undo["prepared_token"]));
  // Nothing was undone locally, and typing is held until native code ends it.
  EXPECT_EQ(blockTexts(), json::parse(R"(["一","二（改稿）","三"])"));
  caret(0);
  type("x");
  EXPECT_EQ(blockTexts()[0], "一");

  // The service saved the undo: the page shows it and a redo is next.
  const json held = {{"session_id", binding_["session_id"]},
                     {"document_handle", binding_["document_handle"]},
                     {"nonce", binding_["nonce"]},
                     {"local_revision", undo["local_revision"]},
                     {"selection_revision", undo["selection_revision"]},
                     {"operation_id", undo["operation_id"]},
                     {"candidate_id", kCandidate},
                     {"candidate_version", 1}};
  json restored = threeParagraphs();
  restored["blocks"][1]["version"] = 3;
  restored["revision"] = 5;
  const std::string operation = undo["operation_id"];
  const std::string text =
      canonicalJSONData(json{{"type", "HISTORY"},
                             {"identity", held},
                             {"prepared_token", undo["prepared_token"]},
                             {"apply_request_sha256", std::string(64, 'd')},
                             {"note", restored},
                             {"history",
                              {{"direction", "UNDO"},
                               {"history_version", 2},
                               {"source_content_sha256", digest(saved)},
                               {"block_aliases", undo["restored_block_ids"]}}}});
  const std::string id = crypto::UUID::random().lowercaseString();
  send("REWRITE_TRANSFER_BEGIN", {{"operation_id", operation},
                                  {"transfer", id},
                                  {"stage", "COMMITTED"},
                                  {"candidate_id", kCandidate},
                                  {"candidate_version", 1},
                                  {"bytes", text.size()},
                                  {"sha256", crypto::sha256Hex(text)},
                                  {"chunks", 1}});
  send("REWRITE_TRANSFER_CHUNK",
       {{"operation_id", operation}, {"transfer", id}, {"index", 0}, {"base64", base64(text)}});
  send("REWRITE_TRANSFER_END", {{"operation_id", operation}, {"transfer", id}});
  EXPECT_EQ(next("REWRITE_RECEIPT")["payload"].value("disposition", ""), "APPLIED");
  EXPECT_EQ(blockTexts(), json::parse(R"(["一","二","三"])"));
  EXPECT_TRUE(call(EditorPage::noteRewriteRelease(json{{"identity", held},
                                                       {"prepared_token", undo["prepared_token"]},
                                                       {"reason", "APPLIED_NATIVE_SETTLED"}}))
                  .value.value("released", false));
  settle();

  historyKey("REDO");
  const json redo = next("REWRITE_HISTORY_REQUEST")["payload"];
  EXPECT_EQ(redo["direction"], "REDO");
  EXPECT_EQ(redo["history_version"], 2);
  EXPECT_EQ(redo["revision"], 5);
  EXPECT_EQ(redo["source_content_sha256"], digest(threeParagraphs()));
  EXPECT_EQ(redo["target_content_sha256"], digest(saved));
  EXPECT_NE(redo["operation_id"], undo["operation_id"]);
}

// A transfer that does not add up is refused with a receipt naming it, and
// nothing is held.
TEST_F(EditorPageRewriteTest, ATransferThatDoesNotAddUpIsRefusedAndHoldsNothing) {
  struct Case {
    const char* name;
    Spoil spoil;
  };
  const std::vector<Case> cases = {
      {"another digest", {std::string(64, '0'), false, false, std::nullopt}},
      {"chunks out of order", {std::nullopt, true, false, std::nullopt}},
      {"a chunk missing", {std::nullopt, false, true, std::nullopt}},
      {"a chunk of another transfer",
       {std::nullopt, false, false, "2d3e4f5a-6b7c-4d8e-8f9a-0b1c2d3e4f5a"}},
  };
  openWith(threeParagraphs());
  const json id = identity();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent = transfer("PREPARE", prepareRequest(id, awkwardProposal()), c.spoil);
    EXPECT_EQ(next("REWRITE_RECEIPT")["payload"],
              (json{{"disposition", "REJECTED"},
                    {"operation_id", kOperation},
                    {"transfer_id", sent},
                    {"stage", "PREPARE"},
                    {"candidate_id", kCandidate},
                    {"candidate_version", 1},
                    {"publication", "UNPUBLISHED"},
                    {"code", "NOTE_REWRITE_PREPARATION_FAILED"}}));
    EXPECT_EQ(status(id)["state"], "ABSENT");
  }

  // A saved note under a token the page never issued is not shown.
  json saved = threeParagraphs();
  saved["revision"] = 4;
  const std::string committed =
      transfer("COMMITTED", {{"identity", id},
                             {"prepared_token", "3e4f5a6b-7c8d-4e9f-8a0b-1c2d3e4f5a6b"},
                             {"apply_request_sha256", std::string(64, 'c')},
                             {"note", saved}});
  const json refused = next("REWRITE_RECEIPT")["payload"];
  EXPECT_EQ(refused.value("disposition", ""), "REJECTED");
  EXPECT_EQ(refused["transfer_id"], committed);
  EXPECT_EQ(refused["code"], "NOTE_REWRITE_PUBLICATION_UNCONFIRMED");
}

}  // namespace
}  // namespace norvale
