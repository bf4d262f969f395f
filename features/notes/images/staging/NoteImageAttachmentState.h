#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Where the service is with an uploaded attachment: still taking its bytes,
// checking them, done, or refused or withdrawn after the check.
enum class NoteImageAttachmentState { uploading, scanning, available, rejected, invalidated };

// The state a service text names ("UPLOADING", "SCANNING", "AVAILABLE",
// "REJECTED", "INVALIDATED"); none for any other.
std::optional<NoteImageAttachmentState> noteImageAttachmentStateFromWire(std::string_view text);
std::string_view wireName(NoteImageAttachmentState state);

}  // namespace norvale
