// A chunked reply body as it comes off the connection, decoded whole and
// again in pieces whose sizes the input's first byte chooses. Besides
// surviving every input under the sanitizers, it holds these properties:
//   - the decoder refuses only with TransportError(other);
//   - the outcome (refused, whole, unfinished) and the content do not depend
//     on how the bytes were cut;
//   - the content is never longer than the bytes it came from.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/TransportError.h"
#include "platform/soup/ChunkedBodyDecoder.h"

namespace {

struct Outcome {
  std::string content;
  bool ended = false;
  bool refused = false;
};

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "chunked body fault: %s\n", what);
  std::abort();
}

Outcome decode(std::string_view wire, std::size_t piece) {
  norvale::ChunkedBodyDecoder decoder;
  Outcome outcome;
  try {
    for (std::size_t at = 0; at < wire.size(); at += piece)
      decoder.decode(wire.substr(at, piece), outcome.content);
  } catch (const norvale::TransportError& error) {
    require(error.kind() == norvale::TransportErrorKind::other, "refused with another kind");
    outcome.refused = true;
  }
  outcome.ended = decoder.ended();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = decode(wire, wire.size() == 0 ? 1 : wire.size());
  const Outcome cut = decode(wire, piece);
  require(whole.refused == cut.refused, "refusal depends on the cut");
  if (whole.refused) return 0;
  require(whole.ended == cut.ended, "the end depends on the cut");
  require(whole.content == cut.content, "the content depends on the cut");
  require(whole.content.size() <= wire.size(), "content longer than its bytes");
  return 0;
}
