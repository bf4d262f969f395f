/*
 * Stands in for a rewrite coordinator without doing any rewrite work: the state queries hand back
 * what the test last wrote to the public fields, and the actions append a string to one shared
 * vector. Since that vector keeps call order, a test can check both which recorded actions ran and
 * in what sequence. No action moves the phase, the witness or the flags, so a test that needs a
 * new state after an apply or discard writes it itself.
 */
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/notes/rewrite/NoteRewriteCoordinator.h"
#include "features/notes/rewrite/NoteRewritePhase.h"

namespace norvale {

// A note rewrite coordinator for tests: what it reports is plain fields,
// and every action is recorded by name in `calls` ("apply", "apply 2",
// "discard", "reviewUnavailable", "bindInteraction", "notifyChange",
// "presentRetainedProposal"). It takes over no history request unless a
// test derives from it.
//
// Main thread only.
class FakeNoteRewriteCoordinator : public NoteRewriteCoordinator {
 public:
  FakeNoteRewriteCoordinator(std::string meeting, std::string kind)
      : meeting_(std::move(meeting)), kind_(std::move(kind)) {}

  bool isCurrent = true;
  bool hasEditor = true;
  NoteRewritePhase currentPhase = NoteRewritePhase::hidden;
  std::optional<nlohmann::json> currentWitness;
  // Handed back as it is; nothing here compares it with a clock, so a candidate does not expire by
  // itself.
  double deadline = 0;
  // Both hooks are empty until bindInteraction stores them, and calling an empty std::function
  // throws std::bad_function_call.
  std::function<bool()> interaction;
  std::function<bool()> presentation;
  std::vector<std::string> calls;
  // The argument of the latest apply only. It is none before the first apply and also after an
  // apply of all blocks; `calls` tells the two apart.
  std::optional<std::vector<std::string>> appliedBlocks;

  // The refusal leaves no entry in `calls`, unlike the recovery request below.
  bool acceptHistory(const nlohmann::json&, const nlohmann::json&, bool) override { return false; }
  const std::string& operation() const override { return operation_; }
  bool rejectedHistoryOnly() const override { return false; }
  // Drops `released` without calling it and returns null, the interface's answer for a recovery
  // that cannot be made.
  std::shared_ptr<NoteRewriteCoordinator> rejectedHistoryRecovery(const nlohmann::json&,
                                                                  const nlohmann::json&,
                                                                  std::shared_ptr<RewriteEditor>,
                                                                  std::function<void()>) override {
    calls.push_back("rejectedHistoryRecovery");
    return nullptr;
  }
  const std::string& meeting() const override { return meeting_; }
  const std::string& kind() const override { return kind_; }
  bool current() const override { return isCurrent; }
  bool editorAlive() const override { return hasEditor; }
  NoteRewritePhase phase() const override { return currentPhase; }
  std::optional<nlohmann::json> witness() const override { return currentWitness; }
  double candidateDeadline() const override { return deadline; }
  void bindInteraction(std::function<bool()> interactionTest,
                       std::function<bool()> presentationTest) override {
    interaction = std::move(interactionTest);
    presentation = std::move(presentationTest);
    calls.push_back("bindInteraction");
  }
  void presentRetainedProposal() override { calls.push_back("presentRetainedProposal"); }
  // An empty selection differs from none: an empty vector records "apply 0", while nullopt records
  // plain "apply". The inline review flag is not kept.
  void apply(std::optional<std::vector<std::string>> selectedBlockIDs, bool) override {
    appliedBlocks = selectedBlockIDs;
    calls.push_back(selectedBlockIDs ? "apply " + std::to_string(selectedBlockIDs->size())
                                     : "apply");
  }
  void discard(bool) override { calls.push_back("discard"); }
  void reviewUnavailable() override { calls.push_back("reviewUnavailable"); }
  void notifyChange() override { calls.push_back("notifyChange"); }
  void observe(const nlohmann::json&, std::int64_t) override { calls.push_back("observe"); }
  std::optional<nlohmann::json> noteContext() const override {
    return nlohmann::json{{"meeting_id", meeting_}, {"kind", kind_}};
  }
  // Fixed whatever currentPhase holds: after a test sets `proposed`, phase() changes but this
  // object does not.
  nlohmann::json projection() const override { return {{"phase", "HIDDEN"}}; }
  bool blocksNewSend() const override { return false; }
  bool canStop() const override { return false; }
  void handle(std::int64_t, const std::string& action, const nlohmann::json&) override {
    calls.push_back("handle " + action);
  }
  void contextChanged() override { calls.push_back("contextChanged"); }
  void setContextEpoch(std::int64_t) override {}

 private:
  std::string meeting_;
  std::string kind_;
  // A member because operation() returns a reference, which must stay valid after the call.
  std::string operation_ = "REWRITE";
};

}  // namespace norvale
