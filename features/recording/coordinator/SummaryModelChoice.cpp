/*
 * Fetches the offered models and the stored preference through the host, and writes a new choice
 * back. refresh() holds both replies in locals until the last fence passes, so a stale epoch or a
 * malformed reply leaves models_ and selected_ as they were. select() checks the payload against
 * the models_ that refresh() stored, then reads the preference version and patches against it.
 */
#include "features/recording/coordinator/SummaryModelChoice.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/async/Cancellation.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/recording/coordinator/SummaryModelChoiceHost.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

constexpr const char* kCataloguePath = "/v1/ai/summary-models";
constexpr const char* kPreferencesPath = "/v1/users/me/summary-preferences";

}  // namespace

SummaryModelChoice::SummaryModelChoice(SummaryModelChoiceHost& host) : host_(host) {}

Task<void> SummaryModelChoice::refresh(std::int64_t e) {
  const CancellationToken cancellation = co_await currentCancellation();
  host_.fence(e, cancellation);
  auto readCatalogue = host_.request(kCataloguePath, "GET", std::nullopt, std::nullopt, e);
  const json catalogueReply = co_await std::move(readCatalogue);
  const std::optional<SummaryModelCatalogue> catalogue =
      SummaryModelCatalogue::parse(catalogueReply);
  if (!catalogue) {
    host_.setStatus(SummaryModelCatalogue::invalidMessage);
    host_.publish();
    co_return;
  }
  host_.fence(e, cancellation);
  auto readPreference = host_.request(kPreferencesPath, "GET", std::nullopt, std::nullopt, e);
  const json preference = co_await std::move(readPreference);
  const auto selection = catalogue->choose(selected_, preference);
  if (!selection) {
    host_.setStatus(SummaryModelCatalogue::invalidMessage);
    host_.publish();
    co_return;
  }
  // The second request suspended, so the epoch is checked again; a throw here comes before either
  // field changes.
  host_.fence(e, cancellation);
  models_ = selection->entries;
  selected_ = selection->selected;
}

Task<void> SummaryModelChoice::select(json payload, std::int64_t e, std::function<void()> check) {
  const json* model = member(payload, "modelId");
  if (!SummaryModelCatalogue::selectable(models_, model))
    throw AudioCaptureFailure(Kind::invalidState);
  const std::string modelID = model->get<std::string>();
  host_.setBusy(true);
  host_.publish();
  // The exception is held so that the busy mark is cleared and published on success and failure
  // alike before it goes on to the caller.
  std::exception_ptr failure;
  try {
    check();
    auto read = host_.request(kPreferencesPath, "GET", std::nullopt, std::nullopt, e);
    const json preference = co_await std::move(read);
    check();
    // A version of 7 is sent back as expected_version 7; a missing or negative one stops here,
    // before anything is written.
    const auto version = integer(member(preference, "version"), 0, kMaxSafeInteger);
    if (!version) throw AudioCaptureFailure(Kind::invalidState);
    auto write = host_.request(kPreferencesPath, "PATCH",
                               json{{"expected_version", *version}, {"model_id", modelID}},
                               crypto::UUID::random().lowercaseString(), e);
    co_await std::move(write);
    check();
  } catch (...) {
    failure = std::current_exception();
  }
  host_.setBusy(false);
  // When the check after the write throws, the old selection stays although the PATCH was
  // answered.
  if (!failure) selected_ = modelID;
  host_.publish();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace norvale
