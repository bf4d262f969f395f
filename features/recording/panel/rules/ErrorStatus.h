#pragma once

#include <exception>
#include <string>

namespace norvale {

// The note screen's status line for a failed note or service operation:
// "このノートにアクセスできません" for a refusal of 401, 403, 404 or 410,
// the conflict text for 409, the database or server text for 503, and the
// generic text for every other status and every error that is no refusal.
// A refusal's check-code suffix ends the text, once. Pure; any thread.
std::string errorStatusText(std::exception_ptr error);

}  // namespace norvale
