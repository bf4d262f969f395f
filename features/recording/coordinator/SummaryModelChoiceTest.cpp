/*
 * Drives SummaryModelChoice against a scripted panel, with no network and no real waiting. A test
 * queues answers under "METHOD path", runs refresh() or select() through Choosing, and then looks
 * at the selection, the requests sent and the busy mark. Both tests are tables of cases, and each
 * case builds a new Choosing, so no selection or script carries over. The fake's fence does
 * nothing, so staleness is played by the check callback instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/SummaryModelChoice.h"
#include "features/recording/coordinator/SummaryModelChoiceHost.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {
// Named apart from the other tests built in the same unit.
namespace model_choice {

using json = nlohmann::json;

constexpr const char* kCatalogue = "GET /v1/ai/summary-models";
constexpr const char* kPreference = "GET /v1/users/me/summary-preferences";
constexpr const char* kSave = "PATCH /v1/users/me/summary-preferences";

// Two available models and one that is not: old-0 lets a test ask for a model that is listed yet
// refused. fast-1 is the default, which is selected when nothing is stored and nothing was held
// before.
json catalogue() {
  return {{"models", json::array({json{{"id", "fast-1"}, {"label", "速い"}, {"available", true}},
                                  json{{"id", "deep-2"}, {"label", "深い"}, {"available", true}},
                                  json{{"id", "old-0"}, {"label", "旧"}, {"available", false}}})},
          {"default_model_id", "fast-1"}};
}

// Passing nullptr as the model gives a JSON null, which stands for a user with no stored choice.
json preference(json model, std::int64_t version = 3) {
  return {{"model_id", std::move(model)}, {"version", version}};
}

// One scripted outcome: a non-null failure is thrown and the reply ignored, otherwise the reply is
// returned.
struct Answer {
  json reply;
  std::exception_ptr failure;
};

// A panel whose requests answer from a script per method and path (the
// last answer repeats); it keeps the requests and its busy mark.
class ChoosingPanel final : public SummaryModelChoiceHost {
 public:
  std::map<std::string, std::deque<Answer>> script;
  std::vector<std::string> sent;
  std::vector<std::optional<json>> bodies;
  bool busy = false;
  std::string status;

  void answer(const std::string& request, json reply) {
    script[request].push_back({std::move(reply), nullptr});
  }
  void refuse(const std::string& request, std::exception_ptr failure) {
    script[request].push_back({json(), std::move(failure)});
  }

  void fence(std::int64_t, const CancellationToken&) const override {}
  Task<json> request(std::string path, std::string method, std::optional<json> body,
                     std::optional<std::string>, std::int64_t) override {
    // The request is recorded before its answer is looked up, so a refused or unscripted one still
    // counts in sent. That is why "save refused" expects 2 requests.
    const std::string request = method + " " + path;
    sent.push_back(request);
    bodies.push_back(body);
    auto found = script.find(request);
    // A request without a script fails rather than returning an empty reply, so a call the test
    // did not plan shows up as an error.
    if (found == script.end() || found->second.empty())
      throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt);
    Answer a = found->second.front();
    // The last answer stays in the queue. With answers A and B, the first request gets A and later
    // ones get B.
    if (found->second.size() > 1) found->second.pop_front();
    if (a.failure) std::rethrow_exception(a.failure);
    co_return a.reply;
  }
  void setBusy(bool b) override { busy = b; }
  void setStatus(std::string s) override { status = std::move(s); }
  void publish() override {}
};

// The members are declared in order of dependence: scope uses executor and choice keeps a
// reference to panel. Destruction runs in reverse, so neither outlives what it refers to.
struct Choosing {
  ManualExecutor executor;
  TaskScope scope{executor};
  ChoosingPanel panel;
  SummaryModelChoice choice{panel};

  void refresh() {
    scope.spawn(choice.refresh(1));
    executor.runUntilIdle();
  }
  // Runs one choice to its end and returns what it threw, or null on success.
  std::exception_ptr select(
      const std::string& model, std::function<void()> check = [] {}) {
    std::exception_ptr error;
    // The lambda captures nothing and takes its inputs as parameters, because a coroutine keeps
    // its parameters in its frame while captures would die with the temporary closure. The
    // reference to error holds because the executor runs until idle before this function returns.
    scope.spawn([](SummaryModelChoice& c, json payload, std::function<void()> check,
                   std::exception_ptr& error) -> Task<void> {
      try {
        co_await c.select(std::move(payload), 1, std::move(check));
      } catch (...) {
        error = std::current_exception();
      }
    }(choice, json{{"modelId", model}}, std::move(check), error));
    executor.runUntilIdle();
    return error;
  }
};

// The selection follows the stored preference; a catalogue or preference
// out of form leaves what the panel held and says so.
TEST(SummaryModelChoiceTest, SelectsFromTheStoredPreference) {
  struct Case {
    const char* name;
    json catalogue;
    json preference;
    std::string selected;
    std::size_t models;
    bool saysInvalid;
  };
  const std::vector<Case> cases = {
      {"stored choice", catalogue(), preference("deep-2"), "deep-2", 3, false},
      {"no stored choice: the one held", catalogue(), preference(nullptr), "deep-2", 3, false},
      {"catalogue out of form", json{{"models", "all"}}, preference("deep-2"), "deep-2", 3, true},
      {"preference out of form", catalogue(), json{{"version", 3}}, "deep-2", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Choosing f;
    // What the panel held before: the stored choice of a first read.
    f.panel.answer(kCatalogue, catalogue());
    // Queued second, so the first refresh() takes the good catalogue and the second one meets the
    // case's reply. The preference below is queued the same way.
    f.panel.answer(kCatalogue, c.catalogue);
    f.panel.answer(kPreference, preference("deep-2"));
    f.panel.answer(kPreference, c.preference);
    f.refresh();
    ASSERT_EQ(f.choice.selected(), "deep-2");
    f.refresh();

    EXPECT_EQ(f.choice.selected(), c.selected);
    EXPECT_EQ(f.choice.models().size(), c.models);
    // An accepted refresh leaves the status as it began, empty, because setStatus is called just
    // for replies out of form.
    EXPECT_EQ(f.panel.status, c.saysInvalid ? SummaryModelCatalogue::invalidMessage : "");
  }
}

// A choice changes the selection only once it was saved against the
// version just read; an unavailable model is refused without a request.
TEST(SummaryModelChoiceTest, ChangesTheSelectionOnlyOnceSaved) {
  struct Case {
    const char* name;
    std::string model;
    std::optional<json> preferenceRead;
    std::exception_ptr saveFailure;
    bool stopAfterSave;
    std::string selected;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"saved", "deep-2", preference("fast-1", 7), nullptr, false, "deep-2", 2},
      {"save refused", "deep-2", preference("fast-1", 7),
       std::make_exception_ptr(HTTPFailure(409, "VERSION_CONFLICT")), false, "fast-1", 2},
      {"stale after the save", "deep-2", preference("fast-1", 7), nullptr, true, "fast-1", 2},
      {"no version to save against", "deep-2", json{{"model_id", nullptr}}, nullptr, false,
       "fast-1", 1},
      {"unavailable model", "old-0", std::nullopt, nullptr, false, "fast-1", 0},
      {"unlisted model", "new-5", std::nullopt, nullptr, false, "fast-1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Choosing f;
    f.panel.answer(kCatalogue, catalogue());
    f.panel.answer(kPreference, preference(nullptr));
    f.refresh();
    ASSERT_EQ(f.choice.selected(), "fast-1");
    // Forgets the traffic and answers of the setup refresh, so the counts and bodies below belong
    // to select() alone.
    f.panel.sent.clear();
    f.panel.bodies.clear();
    f.panel.script.clear();
    if (c.preferenceRead) f.panel.answer(kPreference, *c.preferenceRead);
    if (c.saveFailure)
      f.panel.refuse(kSave, c.saveFailure);
    else
      f.panel.answer(kSave, json::object());
    int checks = 0;
    const auto check = [&] {
      ++checks;
      // select() calls check before the read, after the read and after the save, so the third call
      // is the one that follows the PATCH.
      if (c.stopAfterSave && checks == 3)
        throw AudioCaptureFailure(AudioCaptureFailure::Kind::staleEpoch);
    };

    const std::exception_ptr error = f.select(c.model, check);
    // Success is expected exactly when the requested model ends up selected. This works because no
    // failing case asks for fast-1, which is selected from the start.
    EXPECT_EQ(error == nullptr, c.selected == c.model);
    EXPECT_EQ(f.choice.selected(), c.selected);
    EXPECT_EQ(f.panel.sent.size(), c.requests);
    EXPECT_FALSE(f.panel.busy);
    // With two requests, bodies[0] belongs to the GET and is empty, and bodies[1] is the PATCH,
    // which must carry the version 7 just read.
    if (c.requests == 2)
      EXPECT_EQ(f.panel.bodies[1], json({{"expected_version", 7}, {"model_id", c.model}}));
  }
}

}  // namespace model_choice
}  // namespace
}  // namespace norvale
