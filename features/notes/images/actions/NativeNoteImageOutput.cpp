/*
 * Carries one copy or download from the request to the clipboard or file, as a single coroutine.
 * It takes a pool slot, fetches and decodes the image, for a download asks for the file, then
 * probes the service again before putting the bytes out. Failures inside the main block are held
 * until the slot and the file owner have been dealt with, and are rethrown last.
 */
#include "features/notes/images/actions/NativeNoteImageOutput.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/async/Cancellation.h"
#include "features/notes/images/actions/NativeNoteImageDecoding.h"
#include "features/notes/images/actions/NativeNoteImagePool.h"
#include "features/notes/images/actions/NativeUserFileOutputOwner.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "features/session/images/NativeNoteImageProof.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/SaveFileChooser.h"

namespace norvale {

namespace {

[[noreturn]] void fail(const char* code) {
  throw NativeNoteImageFailure(code);
}

}  // namespace

std::string NativeNoteImageOutput::proposedName(const std::string& mediaType) {
  // A file here is known by its name alone: the name says what it holds.
  return std::string(kProposedName) + (mediaType == "image/png" ? ".png" : ".jpg");
}

Task<void> NativeNoteImageOutput::perform(Request request) {
  // Tested again after the waits below, because the selection or the session can change while the
  // coroutine is suspended.
  const auto stillCurrent = [&] {
    return request.current && request.current() && request.source && request.source->current &&
           request.source->current();
  };
  const bool copy = request.action == "COPY";
  // An unknown action fails with the same code as a changed selection, before any slot is taken.
  if ((!copy && request.action != "DOWNLOAD") || !stillCurrent()) fail("SELECTION_CHANGED");
  if (!copy && !request.chooser) fail("SELECTION_CHANGED");

  std::shared_ptr<NativeUserFileOutputOwner> owner;
  // Kept rather than handled in place: a catch block can't co_await, and finish() has to be
  // awaited.
  std::exception_ptr error;
  std::optional<NativeNoteImagePool::Reservation> reservation;
  // Locked once for the whole run, so the pool that gave the slot is still there to take it back.
  const std::shared_ptr<NativeNoteImagePool> pool = request.pool.lock();
  // The calling task's cancellation reaches the decoder and the writes.
  const CancellationToken cancelled = co_await currentCancellation();
  CancellationRegistration linked;
  // Called again after the save dialog, with a fresh token each time. A missing pool, a full one
  // and a request no longer current all end as IMAGE_VALIDATOR_BUSY.
  const auto reserve = [&] {
    if (stillCurrent() && pool) reservation = pool->reserveOutput();
    if (!reservation) fail("IMAGE_VALIDATOR_BUSY");
    const std::shared_ptr<NativeNoteImageCancellation> token = reservation->cancellation;
    linked = cancelled.onCancel([token] { token->cancel(); });
    return token;
  };
  // Does nothing when no reservation is held, so the call at the end is harmless if the dialog
  // step has already given the slot back.
  const auto endReservation = [&] {
    linked = CancellationRegistration();
    if (reservation && pool) pool->endOutput(reservation->id);
    reservation.reset();
  };
  try {
    std::shared_ptr<NativeNoteImageCancellation> token = reserve();
    // An absolute end on the uptime clock: started at 100 s, the transfer must be done by 115 s.
    NativeNoteImageDeadline deadline{request.now() + transferSeconds, request.now};
    NativeNoteImageResponse full =
        co_await request.source->content(request.locator, false, deadline);
    const NativeNoteImageProof proof = NativeNoteImageProof::full(full, request.locator);
    const std::string taken = full.body->take();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(taken.begin(), taken.end());
    // The thumbnail is dropped; decoding serves as proof here, and the fetched bytes themselves go
    // out.
    co_await request.decoder->decode(std::make_shared<const std::string>(taken), proof.mime,
                                     deadline, token);
    if (!stillCurrent()) fail("SELECTION_CHANGED");
    token->check(deadline);
    if (!copy) {
      // The file is chosen once the image is proven, so that its proposed
      // name carries the proven type. The user may take their time: the
      // pool's slot is given back meanwhile, and the transfer's time starts
      // again once the file is chosen.
      endReservation();
      const std::optional<std::string> path =
          co_await request.chooser->choose(proposedName(proof.mime));
      if (!path) fail("USER_CANCELED");
      if (!stillCurrent()) fail("SELECTION_CHANGED");
      auto prepared = std::make_shared<NativeUserFileOutputOwner>();
      co_await prepared->prepare(*path);
      // Set only once prepare() has succeeded, so finish() below is never called on an owner that
      // failed to prepare.
      owner = std::move(prepared);
      // Previews may have filled both slots while the dialog was open; this then throws, and the
      // prepared owner is still finished below.
      token = reserve();
      deadline = NativeNoteImageDeadline{request.now() + transferSeconds, request.now};
    }
    NativeNoteImageResponse probe =
        co_await request.source->content(request.locator, true, deadline);
    proof.validateProbe(probe);
    if (!stillCurrent()) fail("SELECTION_CHANGED");
    token->check(deadline);
    if (copy) {
      if (request.clipboard == nullptr) fail("IMAGE_OUTPUT_UNCONFIRMED");
      if (!request.clipboard->setImage(ClipboardImage{*bytes, proof.mime}))
        fail("IMAGE_OUTPUT_UNCONFIRMED");
    } else {
      co_await owner->publish(bytes, token, deadline);
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Reached on success and failure alike, and before finish(), so closing the file doesn't hold a
  // slot.
  endReservation();
  if (owner) {
    try {
      co_await owner->finish();
    } catch (...) {
      // Dropping the owner disposes of the destination all the same.
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace norvale
