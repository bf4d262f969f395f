/*
 * Moves image decoding and PNG encoding off the awaiting task onto one serial queue, so the two
 * never overlap within a decoder. Both methods wrap their codec call in a lambda that onQueue
 * posts, and the result or exception travels back through a Completion. The lambdas capture what
 * they need by value and never the decoder itself.
 */
#include "app/composition/NativeNoteImageDecoder.h"

#include <span>
#include <utility>

#include "base/async/Completion.h"
#include "base/async/SerialQueue.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "platform/image/ImageThumbnail.h"

namespace norvale {

namespace {

// Runs `work` on `queue` and resumes the awaiting task with its result; a
// codec error becomes the image failure the user is told of.
template <class T>
Task<T> onQueue(std::shared_ptr<SerialQueue> queue, std::function<T()> work) {
  co_return co_await CompletionAwaiter<T>(
      [queue, work = std::move(work)](Completion<T> completion, const TaskContext&) {
        queue->post([work, completion] {
          try {
            completion.resolve(work());
          } catch (const ImageCodecError&) {
            // Only codec errors are translated; anything else the work throws reaches the awaiting
            // task with its own type.
            completion.reject(
                std::make_exception_ptr(NativeNoteImageFailure("IMAGE_INTEGRITY_FAILED")));
          } catch (...) {
            completion.reject(std::current_exception());
          }
        });
        // The function handed back is empty and the TaskContext is ignored, so cancellation acts
        // through the checks the work makes itself.
        return std::function<void()>();
      });
}

}  // namespace

NativeNoteImageDecoder::NativeNoteImageDecoder(std::size_t outputLimit)
    : outputLimit_(outputLimit), queue_(std::make_shared<SerialQueue>("note-image-decoder")) {}

NativeNoteImageDecoder::~NativeNoteImageDecoder() = default;

Task<NativeNoteImageThumbnail> NativeNoteImageDecoder::decode(
    std::shared_ptr<const std::string> bytes, std::string mime, NativeNoteImageDeadline deadline,
    Cancellation cancellation) {
  co_return co_await onQueue<NativeNoteImageThumbnail>(
      queue_, [bytes, mime, deadline, cancellation]() -> NativeNoteImageThumbnail {
        // Runs once before decoding, as the work may have waited in the queue, and is then handed
        // to the codec.
        const auto check = [&] { cancellation->check(deadline); };
        check();
        // The view does not own its data; the captured shared pointer keeps the string alive while
        // the codec reads it.
        const std::span<const std::uint8_t> view(
            reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
        auto image = std::make_shared<const ImageThumbnail>(ImageCodec::decode(view, mime, check));
        return NativeNoteImageThumbnail{image->width, image->height, image};
      });
}

Task<NativeNoteImageDisplay> NativeNoteImageDecoder::encode(NativeNoteImageThumbnail thumbnail,
                                                            NativeNoteImageDeadline deadline,
                                                            Cancellation cancellation) {
  // Copied to a local so that the queued lambda need not reach the decoder for it.
  const std::size_t limit = outputLimit_;
  co_return co_await onQueue<NativeNoteImageDisplay>(
      queue_, [thumbnail, deadline, cancellation, limit] {
        const auto check = [&] { cancellation->check(deadline); };
        check();
        // The cast is unchecked, so the thumbnail must carry an ImageThumbnail, as those from
        // decode do.
        const auto& image = *static_cast<const ImageThumbnail*>(thumbnail.image.get());
        NativeNoteImageDisplay display;
        display.bytes = ImageCodec::encodePNG(image, limit, check);
        display.width = image.width;
        display.height = image.height;
        return display;
      });
}

}  // namespace norvale
