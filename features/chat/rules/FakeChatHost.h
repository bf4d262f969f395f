#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/check/WeakPtr.h"
#include "features/chat/rules/ChatHost.h"

namespace norvale {

// A chat pane for tests. Its page answers `prepareClose` and
// `prepareNavigation` at once, after a delay or never, as the test sets
// `answer`; like the real pane it answers none itself when the page has not
// answered after 0.5 s, and each completion runs once, on the executor.
// Every call is recorded by name in `calls`.
//
// Main thread (the executor's) only.
class FakeChatHost final : public ChatHost {
 public:
  enum class Answer { atOnce, late, never };

  explicit FakeChatHost(Executor& executor);
  ~FakeChatHost() override;

  // How the page answers, and what.
  Answer answer = Answer::atOnce;
  std::chrono::milliseconds lateBy{300};
  std::optional<ChatNavigationReceipt> receipt = ChatNavigationReceipt{"下書き", 1};
  bool ready = true;
  bool presented = true;
  bool homeSuspended = false;
  bool disengaged = false;
  bool mayDismiss = true;
  bool inlineVisible = true;

  std::shared_ptr<ChatHostListener> listener;
  std::vector<std::string> calls;
  std::vector<nlohmann::json> published;
  std::optional<nlohmann::json> recordingNotes;
  bool showsRecordingNotes = false;
  std::optional<std::string> barrier;
  bool closed = false;
  bool homeSidebar = false;
  bool toolbarVisible = false;
  std::pair<double, double> recoveryNotice{0, 0};
  // Every inline frame set, none for hidden.
  std::vector<std::optional<UIRect>> frames;
  std::optional<UIRect> noteOpener;

  void setListener(std::shared_ptr<ChatHostListener> value) override {
    listener = std::move(value);
  }
  void show(bool home, bool activate) override;
  void showInline() override { calls.push_back("showInline"); }
  void setInlineFrame(std::optional<UIRect> frame) override {
    frames.push_back(frame);
    calls.push_back("setInlineFrame");
  }
  void publish(const nlohmann::json& snapshot) override { published.push_back(snapshot); }
  void setRecordingNotes(const std::optional<nlohmann::json>& notes) override {
    recordingNotes = notes;
  }
  bool presentsRecordingNotesSurface() const override { return showsRecordingNotes; }
  void setNoteOpener(std::optional<UIRect> opener) override {
    calls.push_back("setNoteOpener");
    noteOpener = opener;
  }
  void bringToFront() override { calls.push_back("bringToFront"); }
  void close() override;
  void prepareClose(ChatReceiptCompletion completion) override;
  void prepareNavigation(const std::string& operation, bool allowSelectedJob,
                         ChatReceiptCompletion completion) override;
  bool navigationReady() const override { return ready; }
  bool navigationContextCurrent(const std::string& operation) const override {
    return barrier == operation;
  }
  void releaseNavigation(const std::string& operation) override;
  void releaseClose() override { calls.push_back("releaseClose"); }
  void suspendHome() override;
  void resumeHome(bool activate) override;
  void setHomeLayout(bool sidebar, bool obscured) override;
  void setSettingsObscured(bool obscured) override;
  void setHomeSelectionToolbarVisible(bool visible) override { toolbarVisible = visible; }
  void setRecoveryNotice(double noteCard, double globalCard) override {
    recoveryNotice = {noteCard, globalCard};
  }
  bool isPresented() const override { return presented; }
  bool pageFocused = false;
  bool restoresFocus = true;
  int pageFocusRequests = 0;
  bool pageHasKeyboardFocus() const override { return pageFocused; }
  bool shouldRestoreCompactHomeFocus(bool) const override { return restoresFocus; }
  void focusPage() override { ++pageFocusRequests; }
  bool isHomeSuspended() const override { return homeSuspended; }
  bool noteDisengaged() const override { return disengaged; }
  bool inlineShown() const override { return inlineVisible; }
  bool dismissNoteChat(bool releaseFocus) override;

  // How many asks are still waiting for their answer.
  std::size_t pendingAnswers() const { return pending_.size(); }

 private:
  struct Pending {
    std::uint64_t id;
    ChatReceiptCompletion completion;
    // Owned: a pending ask's timers end with it, or with the fake.
    std::unique_ptr<OneShotTimer> answerTimer = std::make_unique<OneShotTimer>();
    std::unique_ptr<OneShotTimer> timeout = std::make_unique<OneShotTimer>();
  };
  void ask(ChatReceiptCompletion completion);
  void complete(std::uint64_t id, std::optional<ChatNavigationReceipt> value);

  Executor& executor_;
  std::vector<Pending> pending_;
  std::uint64_t nextID_ = 1;
  WeakPtrFactory<FakeChatHost> weak_{this};
};

}  // namespace norvale
