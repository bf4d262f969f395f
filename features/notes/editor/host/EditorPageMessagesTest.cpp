/*
 * Drives the page message handlers against a recording host, to check the order of the calls they
 * make and that a handler stops once its host is gone. A `Session` owns the state, the recording
 * host and the messages under test, and its `transfer` plays the page by cutting a document into
 * base64 chunks between a begin and an end. The tests compare the host's `calls` with the expected
 * ones and read the session's state. When `goAwayOn` names a call, only the messages are destroyed
 * inside it, so the state and the list can still be inspected.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Clock.h"
#include "base/crypto/Base64.h"
#include "base/crypto/Sha256.h"
#include "features/notes/document/rules/NoteHistoryComparisonProof.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorPageMessages.h"
#include "features/notes/editor/host/EditorPageMessagesHost.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kBlock[] = "5f0f3a3e-0c63-4c2f-9a57-1d6b0b9f2a11";
constexpr char kTransfer[] = "7d9f2a4c-1b2e-4c3d-8e4f-5a6b7c8d9e0f";
constexpr char kEditID[] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr char kRemoteTransfer[] = "2c4e6a8b-0d1f-4e3a-9b5c-7d9e1f3a5b7c";

// Records every call the messages make of their host, in order; the call
// named `goAwayOn` destroys the messages inside it, as a host torn down by
// its own callback would.
class RecordingMessagesHost final : public EditorPageMessagesHost {
 public:
  // The payload is dropped: a frame shows up in `calls` by its type alone.
  void send(std::string_view type, const json&) override { calls.push_back(std::string(type)); }
  bool status(std::string text) override {
    calls.push_back("status " + text);
    // Answers false exactly when this call destroyed the messages, which is how the interface
    // reports a host that went away inside `status`.
    return !goAway("status");
  }
  void initialSnapshot() override { calls.push_back("initialSnapshot"); }
  void drainRemote() override { calls.push_back("drainRemote"); }
  // A query with a fixed answer. It adds no entry to `calls`, so the expected sequences do not
  // list it.
  bool hasEditorDraft() const override { return false; }
  void armTimeout() override { calls.push_back("armTimeout"); }
  void observeRecoveryAuthoring(std::int64_t local, std::optional<std::string> editID,
                                const json* request) override {
    // A missing edit id is written as "-", and a missing request adds nothing. A selection at
    // local revision 2 therefore reads "observeRecoveryAuthoring 2 -", while an edit's end carries
    // its id and the dumped request.
    calls.push_back("observeRecoveryAuthoring " + std::to_string(local) + " " +
                    editID.value_or("-") + (request ? " " + request->dump() : ""));
    goAway("observeRecoveryAuthoring");
  }
  std::shared_ptr<RewriteEditor> rewriteEditor() override { return nullptr; }
  void rewriteHistoryAttention(const std::shared_ptr<NoteRewriteCoordinator>&) override {
    calls.push_back("rewriteHistoryAttention");
  }
  void saveRequested(const json& request, std::string editID, std::int64_t localRevision,
                     std::string session) override {
    calls.push_back("saveRequested " + request.dump() + " " + editID + " " +
                    std::to_string(localRevision) + " " + session);
  }
  void historyComparisonStarted(const NoteHistoryComparisonProof& proof) override {
    calls.push_back("historyComparisonStarted " + proof.transfer);
  }

  std::vector<std::string> calls;
  std::string goAwayOn;
  std::function<void()> destroy;

 private:
  bool goAway(std::string_view call) {
    if (call != goAwayOn || !destroy) return false;
    // `destroy` is emptied before the function runs, so a second matching call finds nothing to
    // run and the messages are destroyed at most once per session.
    std::exchange(destroy, nullptr)();
    return true;
  }
};

// The base revision 3 and base order version 2 equal those of the note `Session` sets up. The JSON
// library keeps object keys sorted by default, so the request dumps to the same text after it has
// been sent as chunks and parsed again, and the tests can compare dumps.
json editDocument(std::int64_t local) {
  return {{"edit_id", kEditID},
          {"local_revision", local},
          {"request",
           {{"base_revision", 3},
            {"base_order_version", 2},
            {"block_operations", json::array({{{"type", "INSERT"}, {"block_id", kBlock}}})}}}};
}

// A bound, ready, applied, writable session showing revision 3, order 2,
// with nothing holding the page.
struct Session {
  Session() {
    state.binding = Binding();
    state.ready = true;
    state.applied = true;
    state.readOnly = false;
    state.note = json{{"revision", 3}, {"order_version", 2}, {"kind", "RAW"}};
    // The function captures `this`, so a `Session` has to stay where it was constructed.
    host.destroy = [this] { messages.reset(); };
  }

  // Sends `document` as an edit transfer of `chunks` chunks; false as soon
  // as a frame is refused or the messages are gone.
  bool transfer(const json& document, std::size_t chunks) {
    // Size, hash and chunks are all taken from this one text. A second, different serialisation
    // would no longer match what the begin announced.
    std::string text = document.dump();
    if (!messages->handleEditBegin({{"transfer_id", kTransfer},
                                    {"bytes", text.size()},
                                    {"sha256", crypto::sha256Hex(text)},
                                    {"chunks", chunks}})) {
      return false;
    }
    // The division rounds down and the last chunk takes the rest: 100 bytes in 3 chunks are sent
    // as 33, 33 and 34. `chunks` must be at least 1.
    std::size_t size = text.size() / chunks;
    for (std::size_t index = 0; index < chunks; ++index) {
      std::string part =
          index + 1 == chunks ? text.substr(index * size) : text.substr(index * size, size);
      if (!messages->handleEditChunk(
              {{"transfer_id", kTransfer}, {"index", index}, {"base64", crypto::base64(part)}}))
        return false;
    }
    return messages->handleEditEnd({{"transfer_id", kTransfer}});
  }

  // An outstanding REMOTE snapshot of revision 4 sent over the clean draft.
  void outstandingRemote() {
    const Binding& binding = *state.binding;
    state.outstandingSnapshot = EditorHostState::OutstandingSnapshot{
        kRemoteTransfer, 4, 2, "REMOTE", std::nullopt, std::nullopt};
    state.outstandingDocument = json{{"revision", 4}, {"order_version", 2}, {"kind", "RAW"}};
    // The witness repeats the bound session and the same transfer id. Its 3 and 2 equal the
    // revision and order version of the note on show, while the outstanding snapshot carries 4 and
    // 2.
    state.remoteAdmissionWitness = EditorHostState::RemoteAdmissionWitness{
        binding.sessionID(), binding.handle(), binding.nonce(), kRemoteTransfer, 0, 3, 2, true};
  }

  EditorHostState state;
  RecordingMessagesHost host;
  // Declared after `state` and `host`, which it refers to: members are built in this order and
  // destroyed in reverse, so both exist for as long as the messages do.
  std::unique_ptr<EditorPageMessages> messages =
      std::make_unique<EditorPageMessages>(state, SystemClock::shared(), host);
};

// Every frame of a transfer restarts the protocol timer; its end tells the
// save recovery what the page authored before the owner is asked to save,
// for the session bound when the transfer ended.
TEST(EditorPageMessages, AnEditTransferRestartsTheTimerPerFrameAndEndsInOneSave) {
  Session session;
  // A copy taken before the transfer, so the last expected call is compared with the session that
  // was bound at that time.
  const std::string bound = session.state.binding->sessionID();
  const json document = editDocument(4);
  ASSERT_TRUE(session.transfer(document, 3));
  // The begin and the three chunks account for the four timer restarts; the end frame adds none.
  // The recovery hears of the edit before the user sees a status, and the save request comes last.
  const std::vector<std::string> expected = {
      "armTimeout",
      "armTimeout",
      "armTimeout",
      "armTimeout",
      "observeRecoveryAuthoring 4 " + std::string(kEditID) + " " + document["request"].dump(),
      "status 保存中…",
      "saveRequested " + document["request"].dump() + " " + kEditID + " 4 " + bound,
  };
  EXPECT_EQ(session.host.calls, expected);
  EXPECT_TRUE(session.state.saveBusy);
  EXPECT_EQ(session.state.draftState.latestRevision(), 4);
  EXPECT_FALSE(session.state.transfer);
}

// A host torn down by one of its own calls ends the handler that made the
// call: nothing after it reaches the host or the session's state.
TEST(EditorPageMessages, AHostGoneInsideACallEndsTheHandler) {
  struct Case {
    const char* name;
    std::string goAwayOn;
    std::function<bool(Session&)> run;
    // The host's last call: the one inside which it went away.
    std::string lastCall;
    // Shows how far the edit's end came: the flag is still false inside `observeRecoveryAuthoring`
    // and already true inside `status`, so it is set between these two calls.
    bool saveBusy;
  };
  const std::vector<Case> cases = {
      {"an edit's end, inside the recovery's look at the edit", "observeRecoveryAuthoring",
       [](Session& s) { return s.transfer(editDocument(4), 1); },
       "observeRecoveryAuthoring 4 " + std::string(kEditID) + " " +
           editDocument(4)["request"].dump(),
       false},
      {"an edit's end, inside its status", "status",
       [](Session& s) { return s.transfer(editDocument(4), 1); }, "status 保存中…", true},
      {"a selection, inside the recovery's look at it", "observeRecoveryAuthoring",
       [](Session& s) {
         s.state.pendingChatUndo = "pending";
         s.messages->handleSelection({{"local_revision", 2}});
         return true;
       },
       "observeRecoveryAuthoring 2 -", false},
      {"a history comparison, inside its status", "status",
       [](Session& s) {
         s.outstandingRemote();
         return s.messages->handleSnapshotPresented({{"transfer_id", kRemoteTransfer},
                                                     {"revision", 4},
                                                     {"order_version", 2},
                                                     {"disposition", "HISTORY_UNSUPPORTED"}});
       },
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session per case, because going away uses up both `destroy` and the messages.
    Session session;
    session.host.goAwayOn = c.goAwayOn;
    // A handler cut short still answers true, since false would tell the host that the frame was
    // refused.
    EXPECT_TRUE(c.run(session));
    // Also proves that the case reached the call it names; otherwise the messages would still be
    // there.
    EXPECT_FALSE(session.messages) << "the host went away";
    ASSERT_FALSE(session.host.calls.empty());
    // A case that gives no exact last call is held to the next check alone: its last entry must be
    // a status, whatever the text.
    if (!c.lastCall.empty()) EXPECT_EQ(session.host.calls.back(), c.lastCall);
    EXPECT_EQ(session.host.calls.back().rfind("status ", 0) == 0, c.goAwayOn == "status");
    EXPECT_EQ(session.state.saveBusy, c.saveBusy);
    // Saving and starting a comparison both hand work on to the note documents, so neither may
    // appear once the messages are gone.
    for (const std::string& call : session.host.calls) {
      EXPECT_NE(call.rfind("saveRequested", 0), 0u) << call;
      EXPECT_NE(call.rfind("historyComparisonStarted", 0), 0u) << call;
    }
  }
}

}  // namespace
}  // namespace norvale
