#pragma once

#include <string>
#include <string_view>

namespace norvale::crypto {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padded with "=" to a
// multiple of four characters, without line breaks. Stateless; callable
// from any thread.
std::string base64(std::string_view bytes);

}  // namespace norvale::crypto
