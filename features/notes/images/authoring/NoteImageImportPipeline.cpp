#include "features/notes/images/authoring/NoteImageImportPipeline.h"

#include <array>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "base/async/Sleep.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/images/authoring/NoteImageAttachmentUpload.h"
#include "features/notes/images/authoring/NoteImageAuthoring.h"
#include "features/notes/images/authoring/NoteImageImportMedia.h"
#include "features/notes/images/authoring/NoteImagePendingPrompt.h"
#include "features/notes/images/authoring/NoteImageStagingIO.h"
#include "features/notes/images/staging/NoteImageOwnedContext.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingState.h"
#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale {

namespace {

using Kind = NoteImageStagingFailure::Kind;
using State = NoteImageStagingState;

// How long a step waits for a short hold of the editor to end, and how often
// it looks.
constexpr auto kHoldLimit = std::chrono::seconds(30);
constexpr auto kHoldStep = std::chrono::milliseconds(100);

std::string freshUUID() {
  return crypto::UUID::random().lowercaseString();
}

}  // namespace

Task<void> NoteImageImportPipeline::run(NoteImageAuthoring& authoring, Job job) {
  const std::string owner = job.context.ownerKey();
  const NoteImageAttachmentUpload::Binding binding{authoring, job.source, owner, job.disk,
                                                   job.cancellation};
  const auto requireCurrent = [&] {
    if (!authoring.current(job.source, owner, job.cancellation)) failStaging(Kind::stale);
  };
  const auto requireUnedited = [&] {
    const auto context = authoring.context();
    if (!context || context->localRevision != job.context.localRevision) failStaging(Kind::stale);
  };
  // The write check. The editor may be held for a moment (a save of earlier
  // typing in flight, an inbound transfer): the step waits for the hold to
  // end, bounded, rather than dropping an image the user just gave, or one
  // the service already holds; the note must not move on meanwhile.
  const auto untilEditable = [&]() -> Task<void> {
    for (auto waited = std::chrono::milliseconds(0);; waited += kHoldStep) {
      const auto context = authoring.context();
      if (context && context->editable) co_return;
      if (waited >= kHoldLimit) failStaging(Kind::stale);
      co_await sleepFor(ClockKind::uptime, kHoldStep);
      requireCurrent();
      requireUnedited();
    }
  };
  const auto answer = [&](const std::optional<nlohmann::json>& attachment,
                          const std::optional<NativeNoteImageFailure>& failure) {
    authoring.commandResult(job.message, job.name, job.selection, attachment, failure);
  };
  const auto kept = [&] {
    std::set<std::string> intents;
    for (const auto& [intent, record] : authoring.records_) intents.insert(intent);
    return intents;
  };

  std::exception_ptr failure;
  try {
    const auto kind = job.context.kind;
    const auto reply = co_await job.source->call(
        "/v1/meetings/" + job.source->meeting + "/" + std::string(contextRoute(kind)), "GET",
        std::nullopt, std::nullopt, {});
    const NoteImageOwnedContext owned(reply, job.source->meeting, kind);
    requireCurrent();
    requireUnedited();
    const NoteImageStagingScope scope(job.source->origin, job.source->actor, job.source->workspace,
                                      job.source->meeting, owned.note(), kind);
    const auto stored = co_await job.disk->records(scope, kept(), job.cancellation);
    requireCurrent();
    for (const auto& record : stored) authoring.records_.insert_or_assign(record.intent(), record);

    // Nothing is offered that cannot be finished: a placed image (its save
    // retires it) or one whose time ran out (the next sweep retires it).
    std::optional<NoteImageStagingRecord> record;
    const std::int64_t now = authoring.services_.wallMilliseconds();
    for (const auto& candidate : stored) {
      const State state = candidate.state();
      if (state != State::discarded && state != State::rejected && state != State::committed &&
          now < candidate.expiresAt()) {
        record = candidate;
        break;
      }
    }
    if (record) {
      const auto prompt =
          authoring.host_ != nullptr ? authoring.host_->pendingImagePrompt() : nullptr;
      if (!prompt) failStaging(Kind::stale);
      const auto choice = co_await prompt->ask();
      requireCurrent();
      requireUnedited();
      if (choice == NoteImagePendingChoice::discardPending) {
        // Given up for good: marked so on disk (nothing of it is in flight
        // any more, or its request is left in doubt), offered no more, and
        // retired by the next sweep, which the new image's staging runs.
        const State state = record->state();
        co_await job.disk->advance(
            *record,
            [state](NoteImageStagingRecord& given) {
              if (isUnknown(state))
                given.discardPending();
              else
                given.rejectUnsent(Kind::stale);
            },
            job.cancellation);
        requireCurrent();
        authoring.records_.erase(record->intent());
        record.reset();
      } else if (choice == NoteImagePendingChoice::chooseNew) {
        record.reset();
      } else if (choice != NoteImagePendingChoice::finishPending) {
        throw NativeNoteImageFailure("USER_CANCELED");
      }
    }
    if (!record) {
      auto image = co_await NoteImageAttachmentUpload::pick(binding, job.name, job.file);
      requireCurrent();
      requireUnedited();
      co_await untilEditable();
      // Validated, encoded and written on the disk's worker, never here;
      // the bytes are freed there too.
      auto picked = std::make_shared<std::optional<PastedImage>>(std::move(image));
      const auto header = authoring.services_.header;
      const std::int64_t createdAt = authoring.services_.wallMilliseconds();
      const std::array<std::string, 4> ids{freshUUID(), freshUUID(), freshUUID(), freshUUID()};
      auto fresh = co_await job.disk->initial(
          [picked, header, scope, createdAt, ids] {
            if (!*picked) failStaging(Kind::stale);
            const PastedImage taken = std::move(**picked);
            picked->reset();
            NoteImageImportMedia::validate(taken.bytes, taken.mediaType, header);
            return NoteImageStagingRecord::initial(scope, ids[0], taken.bytes, taken.mediaType,
                                                   createdAt, ids[1], ids[2], ids[3]);
          },
          kept(), job.cancellation);
      requireCurrent();
      authoring.records_.insert_or_assign(fresh.intent(), fresh);
      record = std::move(fresh);
    }

    auto completed = co_await NoteImageAttachmentUpload::complete(binding, *record);
    requireCurrent();
    requireUnedited();
    co_await untilEditable();
    const State state = completed.state();
    if (state == State::placementUnknown || state == State::committed) {
      if (authoring.host_ == nullptr) failStaging(Kind::stale);
      const bool restored = co_await authoring.host_->restorePlacement(completed);
      if (!restored) failStaging(Kind::stale);
      answer(std::nullopt, NativeNoteImageFailure("USER_CANCELED"));
    } else {
      const nlohmann::json* verified = completed.verifiedMetadata();
      if (state != State::placementReady || verified == nullptr) failStaging(Kind::corrupt);
      const auto fresh = co_await NoteImageAttachmentUpload::metadata(binding, completed);
      requireCurrent();
      if (canonicalJSONData(fresh) != canonicalJSONData(*verified)) failStaging(Kind::stale);
      authoring.records_.insert_or_assign(completed.intent(), completed);
      const nlohmann::json attachment = {{"id", (*verified)["id"]},
                                         {"media_type", (*verified)["media_type"]},
                                         {"width", (*verified)["width"]},
                                         {"height", (*verified)["height"]}};
      answer(attachment, std::nullopt);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A command still in flight is answered while the page that sent it is
  // still the editor's document, even when the note check failed: nothing
  // else would answer it.
  if (failure && authoring.flight_ == job.flight) {
    const auto context = authoring.context();
    if (context && context->ownerKey() == owner)
      answer(std::nullopt, NoteImageAuthoring::failureOf(failure));
  }
  if (authoring.flight_ == job.flight) {
    authoring.flight_.reset();
    authoring.task_ = TaskHandle();
    authoring.command_.reset();
  }
}

}  // namespace norvale
