/*
 * Runs one table of wire texts through the decoder and checks for three outcomes: a whole body,
 * one that stops early and one that is refused. Each row is fed at once, byte by byte and in
 * threes, so the result must not depend on where the pieces are cut. A helper turns the decoder's
 * exception into a flag and checks its kind on the way.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/net/TransportError.h"
#include "platform/soup/ChunkedBodyDecoder.h"

namespace norvale {
namespace {

struct Decoded {
  std::string content;
  bool ended = false;
  bool refused = false;
};

// Feeds `wire` in pieces of `step` bytes (0: all at once).
Decoded decode(const std::string& wire, std::size_t step) {
  ChunkedBodyDecoder decoder;
  Decoded outcome;
  try {
    // An empty wire makes the size 0, but the loop does not run then, so a zero step cannot spin.
    const std::size_t size = step == 0 ? wire.size() : step;
    for (std::size_t at = 0; at < wire.size(); at += size)
      decoder.decode(std::string_view(wire).substr(at, size), outcome.content);
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), TransportErrorKind::other);
    outcome.refused = true;
  }
  // Read after a refusal as well: a decoder that threw must not report a whole body.
  outcome.ended = decoder.ended();
  return outcome;
}

TEST(ChunkedBodyDecoder, EndsOnlyAfterTheLastChunkAndRefusesBrokenFraming) {
  // Whole means ended without a refusal; unfinished means neither, which is how a cut connection
  // looks to the caller.
  enum Expect { whole, unfinished, refused };
  struct Case {
    const char* name;
    std::string wire;
    Expect expect;
    std::string content;
  };
  const Case cases[] = {
      {"two chunks", "5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", whole, "hello!"},
      {"upper and lower case sizes", "A\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n\r\n", whole,
       "0123456789abcdefghij"},
      {"extensions and trailers", "5;name=value\r\nhello\r\n0 ;last\r\nX-Check: 1\r\n\r\n", whole,
       "hello"},
      {"empty body", "0\r\n\r\n", whole, ""},
      {"bytes after the end are ignored", "1\r\na\r\n0\r\n\r\nHTTP/1.1 200", whole, "a"},
      {"nothing", "", unfinished, ""},
      {"after a whole chunk", "5\r\nhello\r\n", unfinished, "hello"},
      {"inside a chunk", "5\r\nhel", unfinished, "hel"},
      {"inside a size line", "5\r\nhello\r\n1", unfinished, "hello"},
      {"last chunk without its blank line", "5\r\nhello\r\n0\r\n", unfinished, "hello"},
      {"inside the trailers", "0\r\nX-Check: 1\r\n", unfinished, ""},
      {"size not hexadecimal", "g\r\nx\r\n0\r\n\r\n", refused, ""},
      {"size missing", "\r\nx\r\n0\r\n\r\n", refused, ""},
      {"sign before the size", "+5\r\nhello\r\n0\r\n\r\n", refused, ""},
      {"garbage after the size", "5 x\r\nhello\r\n0\r\n\r\n", refused, ""},
      {"size too large", "1000000000000000\r\n", refused, ""},
      {"chunk longer than its size", "3\r\nhello\r\n0\r\n\r\n", refused, "hel"},
      {"bare line feed", "5\nhello\r\n0\r\n\r\n", refused, ""},
      {"endless size line", "5;" + std::string(2000, 'x'), refused, ""},
      {"endless trailers", "0\r\n" + std::string(20, 'x') + "\r\n" + std::string(17000, 'y'),
       refused, ""},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      const Decoded outcome = decode(c.wire, step);
      EXPECT_EQ(outcome.refused, c.expect == refused);
      EXPECT_EQ(outcome.ended, c.expect == whole);
      // A refusal may come after some content, as "3\r\nhello" yields "hel" before the framing
      // fails, so content is compared for the other outcomes only.
      if (c.expect != refused) EXPECT_EQ(outcome.content, c.content);
    }
  }
}

}  // namespace
}  // namespace norvale
