#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/async/Completion.h"
#include "platform/ui/FileChooser.h"

namespace norvale {

// Records every request. Answers at once with `answer`, or, while `hold` is
// set, keeps the dialog "open" until the test calls `respond` or the task is
// cancelled (which answers none, as the real dialog does).
class FakeFileChooser final : public FileChooser {
 public:
  using Paths = std::vector<std::filesystem::path>;

  Task<Paths> choose(Request request) override {
    requests.push_back(request);
    if (!hold) co_return answer;
    co_return co_await CompletionAwaiter<Paths>(
        [this](Completion<Paths> completion, const TaskContext&) -> std::function<void()> {
          open_.emplace(completion);
          return [this] {
            cancelled += 1;
            respond({});
          };
        });
  }

  // Answers the dialog that is open; nothing when none is.
  void respond(Paths paths) {
    if (!open_) return;
    Completion<Paths> completion = *open_;
    open_.reset();
    completion.resolve(std::move(paths));
  }
  bool isOpen() const { return open_.has_value(); }

  Paths answer;
  bool hold = false;
  int cancelled = 0;
  std::vector<Request> requests;

 private:
  std::optional<Completion<Paths>> open_;
};

}  // namespace norvale
