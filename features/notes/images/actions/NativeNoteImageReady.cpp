/*
 * Builds the JSON object that describes a ready preview to the page, without the native thumbnail.
 */
#include "features/notes/images/actions/NativeNoteImageReady.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json NativeNoteImageReady::wire() const {
  return {{"token", token},
          {"media_type", mime},
          {"width", width},
          {"height", height},
          {"asset_version", version}};
}

}  // namespace norvale
