#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "features/recording/panel/rules/ModalityDocument.h"

namespace norvale {

// A ModalityDocument whose page answers when the test says so.
class FakeModalityDocument final : public ModalityDocument {
 public:
  struct Request {
    bool inert;
    std::function<void(bool)> answer;
  };

  void setInert(bool inert, std::function<void(bool)> answer) override {
    requests.push_back({inert, std::move(answer)});
  }
  // Answers the oldest unanswered request.
  void answer(bool confirmed) {
    for (Request& request : requests)
      if (request.answer) {
        auto answer = std::exchange(request.answer, nullptr);
        answer(confirmed);
        return;
      }
  }

  std::vector<Request> requests;
};

}  // namespace norvale
