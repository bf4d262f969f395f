#pragma once

// The setting every EditorHost test builds its host in: a resources folder
// with a stand-in page, the fake web view factory, the manual executor with
// virtual time and the fake pane views, plus helpers that play the page's
// side of the frame protocol. Test-only; header-only.

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/crypto/UUID.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/FakeEditorHostViews.h"
#include "features/notes/editor/host/FakeEditorWindowSystem.h"
#include "features/notes/editor/host/FakeNoteEditorOwnerHost.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"
#include "platform/web/PageFunctionCall.h"

namespace norvale {

class EditorHostHarnessForTesting {
 public:
  static constexpr char kReceiveBody[] = "norvaleReceive";
  static constexpr char kBootstrapBody[] = "norvaleBootstrap";
  static constexpr char kScript[] = "/* the editor page's bridge */";

  EditorHostHarnessForTesting() {
    write("editor.js", kScript);
    write("index.html", "<!doctype html><meta charset=\"utf-8\"><title>editor</title>");
    write("editor.css", "body { margin: 0 }");
    views = std::make_shared<FakeEditorHostViews>();
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(resources.path() / name, std::ios::binary) << text;
  }

  EditorHostEnvironment environment() {
    EditorHostEnvironment value;
    value.webViews = &factory;
    value.executor = &executor;
    value.views = views;
    value.resources = resources.path();
    value.validatorClock = &executor.clock();
    value.windowSystem = windowSystem;
    return value;
  }

  EditorHost& make(double timeout = 15) {
    host = std::make_unique<EditorHost>(environment(), timeout);
    host->callbacks().owner = owner;
    return *host;
  }

  EditorHostState& state() { return host->stateForTesting(); }
  FakeWebView* view() const { return factory.lastView(); }

  // --- a document session ---

  static nlohmann::json note(std::int64_t revision = 3, std::int64_t order = 2,
                             const std::string& kind = "RAW") {
    return {{"id", "00000000-0000-4000-8000-00000000c001"},
            {"kind", kind},
            {"title", "定例ミーティング"},
            {"revision", revision},
            {"order_version", order},
            {"blocks", nlohmann::json::array()}};
  }

  // Binds `document` and lets the engine load the page the host asked for.
  void bindAndLoad(const nlohmann::json& document = note(), bool readOnly = false) {
    host->bind(document, readOnly, false);
    pageSeq = 0;
    FakeWebView* web = view();
    web->requestNavigationForTesting({EditorHost::kPageURL, NavigationFrame::main});
    web->commitLoadForTesting(EditorHost::kPageURL);
    web->finishLoadForTesting();
    answerModality();
  }
  // Confirms every pending modality exchange of the current page, as the
  // page's modality hook does.
  void answerModality() {
    while (auto index = callWith("return window.norvaleDocumentModality(value)"))
      view()->answerPageCallForTesting(*index, true);
  }
  bool postReady() {
    return postNext("READY", {{"editor_build", "test"}, {"supported_version", 1}});
  }
  // The transfer id of the last SNAPSHOT_BEGIN sent.
  std::string lastSnapshotTransfer() const {
    auto begins = sent("SNAPSHOT_BEGIN");
    return begins.empty() ? std::string()
                          : begins.back()["payload"]["transfer_id"].get<std::string>();
  }
  bool applyLastSnapshot(std::int64_t revision = 3, std::int64_t order = 2) {
    return postNext("SNAPSHOT_APPLIED", {{"transfer_id", lastSnapshotTransfer()},
                                         {"revision", revision},
                                         {"order_version", order}});
  }
  // A session whose page is ready and has applied the first snapshot.
  void open(const nlohmann::json& document = note(), bool readOnly = false) {
    bindAndLoad(document, readOnly);
    postReady();
    // .value on the document this harness's own test wrote.
    applyLastSnapshot(document.value("revision", 0), document.value("order_version", 0));
  }

  // --- the page's side ---

  // A frame of the current binding as the page would post it.
  std::string frame(std::int64_t seq, const std::string& type, const nlohmann::json& payload,
                    std::optional<std::string> messageID = std::nullopt) const {
    const Binding& binding = *host->binding();
    nlohmann::json value = {
        {"protocol_version", 1},
        {"session_id", binding.sessionID()},
        {"document_handle", binding.handle()},
        {"nonce", binding.nonce()},
        {"seq", seq},
        {"message_id", messageID ? *messageID : crypto::UUID::random().lowercaseString()},
        {"direction", "EDITOR_TO_NATIVE"},
        {"type", type},
        {"payload", payload}};
    return value.dump();
  }
  // Posts `text` to the handler "editor" of the current web view.
  bool post(const std::string& text) { return view()->postMessageForTesting("editor", text); }
  // Posts the next frame of the page's own numbering.
  bool postNext(const std::string& type, const nlohmann::json& payload) {
    return post(frame(++pageSeq, type, payload));
  }

  // The frames sent to the page so far through norvaleReceive, in
  // order, answered or not.
  std::vector<nlohmann::json> sentFrames() const {
    std::vector<nlohmann::json> frames;
    for (FakeWebView* web : factory.liveViews())
      for (const auto& pending : web->pendingPageCalls())
        if (pending.call.function == kReceiveBody)
          frames.push_back(pending.call.arguments.at("frame"));
    return frames;
  }
  std::vector<nlohmann::json> sent(const std::string& type) const {
    std::vector<nlohmann::json> frames;
    for (auto& frame : sentFrames())
      if (frame.at("type") == type) frames.push_back(frame);
    return frames;
  }
  // The "received_seq" and "status" of every ACK sent, in order.
  std::vector<std::pair<std::int64_t, std::string>> acks() const {
    std::vector<std::pair<std::int64_t, std::string>> list;
    for (auto& ack : sent("ACK"))
      list.emplace_back(ack["payload"]["received_seq"].get<std::int64_t>(),
                        ack["payload"]["status"].get<std::string>());
    return list;
  }
  // The index of the first pending page call of the current view that calls
  // the page function `name` (EditorPage), or whose whole body is `name`.
  std::optional<std::size_t> callWith(const std::string& name) const {
    const auto& calls = view()->pendingPageCalls();
    for (std::size_t index = 0; index < calls.size(); ++index)
      if (calls[index].call.function == name || calls[index].call.body == name) return index;
    return std::nullopt;
  }

  files::TemporaryDirectoryForTesting resources;
  ManualExecutor executor;
  FakeWebViewFactory factory;
  std::shared_ptr<FakeEditorHostViews> views;
  // The window system the next host made gets; none unless a test sets one.
  std::shared_ptr<FakeEditorWindowSystem> windowSystem;
  std::unique_ptr<EditorHost> host;
  std::shared_ptr<FakeNoteEditorOwnerHost> owner = std::make_shared<FakeNoteEditorOwnerHost>();
  std::vector<std::string>& statuses = owner->statuses;
  std::int64_t pageSeq = 0;
};

}  // namespace norvale
