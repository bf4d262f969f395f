#pragma once

#include <string_view>

namespace norvale {

// True for an identifier some time zone has (a canonical id or a link such
// as "Japan"); false for anything else, the empty text and ICU's
// "Etc/Unknown" included. Any thread.
bool knownTimeZone(std::string_view identifier);

}  // namespace norvale
