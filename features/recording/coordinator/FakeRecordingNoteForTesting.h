#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/async/Task.h"
#include "features/recording/coordinator/RecordingNoteHost.h"

namespace norvale::testing {

// The note's side of the application as a case sets it: each published
// state goes to `published` (none: dropped), the transcript language block
// is `transcriptLanguage`, the title autosave is suspended through
// `suspendTitle` when a case gives one, and the raw notes can be prepared
// once a case allows it.
class FakeRecordingNote final : public RecordingNoteHost {
 public:
  std::function<void(const nlohmann::json&)> published;
  std::optional<nlohmann::json> transcriptLanguage;
  std::function<Task<std::optional<std::function<void()>>>()> suspendTitle;
  bool enhancePreparable = false;

  void statePublished(nlohmann::json state) override {
    if (published) published(state);
  }
  std::optional<nlohmann::json> transcriptLanguageBlock() override { return transcriptLanguage; }
  Task<std::optional<std::function<void()>>> suspendTitleAutosave() override {
    if (!suspendTitle) co_return std::nullopt;
    co_return co_await suspendTitle();
  }
  bool canPrepareEnhance() const override { return enhancePreparable; }
};

}  // namespace norvale::testing
