#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "features/notes/editor/rules/NoteTitleAutosave.h"
#include "features/notes/editor/rules/NoteTitleAutosaveHost.h"

namespace norvale {

// A title autosave that records what it is told and keeps its host for the
// test; `hasDraft` and `saving` are set by the test, and waitForSave()
// returns once the test calls finishSave().
class FakeNoteTitleAutosave final : public NoteTitleAutosave {
 public:
  struct Received {
    std::string title;
    std::int64_t revision = 0;
    std::int64_t version = 0;
    bool flush = false;
    bool operator==(const Received&) const = default;
  };

  FakeNoteTitleAutosave(std::string token, Title confirmed, Title base,
                        std::unique_ptr<NoteTitleAutosaveHost> host);

  const std::string& token() const override { return token_; }
  bool retired() const override { return retired_; }
  bool isCurrent() const override { return host && host->current(); }
  bool hasDraft() const override { return draft; }
  bool saving() const override { return busy; }
  Task<void> waitForSave() override;
  void start() override { ++starts; }
  void retire() override;
  void observe(const Title& title) override { observed.push_back(title); }
  nlohmann::json projection() const override;
  void receive(std::string title, std::int64_t revision, std::int64_t version, bool flush) override;
  // Counts holds in `holds` (waiting like waitForSave); the release takes one
  // off, once.
  Task<std::function<void()>> suspendWrites() override;

  // Ends the save the test pretended was running: `saving` turns false and
  // every waiter returns.
  void finishSave();

  Title confirmed;
  Title base;
  std::unique_ptr<NoteTitleAutosaveHost> host;
  bool draft = false;
  bool busy = false;
  int starts = 0;
  int holds = 0;
  std::vector<Title> observed;
  std::vector<Received> received;

 private:
  std::string token_;
  bool retired_ = false;
  std::vector<Completion<void>> waiters_;
};

}  // namespace norvale
