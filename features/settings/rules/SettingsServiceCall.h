#pragma once

#include "features/session/http/ServiceCall.h"

namespace norvale {

// The service request a settings section is given: the one service call,
// under the name the sections have always used.
using SettingsQuery = ServiceQuery;
using SettingsServiceCall = ServiceCall;

}  // namespace norvale
