#pragma once

#include <exception>
#include <string>

namespace norvale {

// The status line for a failed note or server operation, with the service's
// safe presentation suffix once for a refusal.
std::string errorStatusText(std::exception_ptr error);

}  // namespace norvale
