/*
 * Composes the message once, as in "reply body (status 200) over 10 bytes", so what() only returns
 * it.
 */
#include "platform/net/ResponseTooLargeError.h"

namespace norvale {

ResponseTooLargeError::ResponseTooLargeError(int status, std::size_t limit)
    : status_(status),
      limit_(limit),
      what_("reply body (status " + std::to_string(status) + ") over " + std::to_string(limit) +
            " bytes") {}

}  // namespace norvale
