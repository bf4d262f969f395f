#pragma once

#include <cstdint>
#include <string>

typedef struct pa_proplist pa_proplist;

namespace norvale::pulse {

// The identifier of a sound-server client: "jp.quorel.foundation" for this
// process, a known meeting application's or browser's identifier by its
// binary, else the binary's file name, else the application name.
std::string clientIdentifier(pa_proplist* properties);
// application.process.id as a number; 0 when absent or not a plain decimal.
std::int64_t clientProcessID(pa_proplist* properties);

}  // namespace norvale::pulse
