#pragma once

#include <cstddef>
#include <memory>

#include "features/notes/images/actions/NativeNoteImageDecoding.h"

namespace norvale {

class SerialQueue;

// Note images decoded and encoded by the image codec (libpng, libjpeg-turbo)
// on a serial worker of its own; the display PNG is at most `outputLimit`
// bytes. The thumbnail's object is the codec's ImageThumbnail.
class NativeNoteImageDecoder final : public NativeNoteImageDecoding {
 public:
  explicit NativeNoteImageDecoder(std::size_t outputLimit = 20971520);
  ~NativeNoteImageDecoder() override;

  Task<NativeNoteImageThumbnail> decode(std::shared_ptr<const std::string> bytes, std::string mime,
                                        NativeNoteImageDeadline deadline,
                                        Cancellation cancellation) override;
  Task<NativeNoteImageDisplay> encode(NativeNoteImageThumbnail thumbnail,
                                      NativeNoteImageDeadline deadline,
                                      Cancellation cancellation) override;

 private:
  std::size_t outputLimit_;
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace norvale
