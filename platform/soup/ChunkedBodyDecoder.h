#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvale {

// Takes the bytes of an HTTP/1.1 chunked body as they come off the
// connection and gives back its content; knows when the body is whole: after
// the last (zero-sized) chunk and the blank line that closes its trailers.
// A connection that ends before that lost part of the reply, wherever the
// cut falls, which the caller learns from ended().
//
// Bytes are untrusted: framing that breaks the rules (a size that is not
// hexadecimal or overflows, a chunk not followed by a line end, a line
// longer than any sane server sends, trailers without end) throws
// TransportError (other); nothing is repaired. Line ends are CRLF only.
// A plain value; one thread at a time.
class ChunkedBodyDecoder {
 public:
  // Decodes as much of `bytes` as there is, appending the content to
  // `content`. Bytes after the end of the body are ignored.
  void decode(std::string_view bytes, std::string& content);
  bool ended() const { return state_ == State::ended; }

 private:
  enum class State { sizeLine, data, dataEnd, trailerLine, ended };

  // Consumes bytes of the line being read; true once it is whole (in line_).
  bool takeLine(std::string_view& bytes, std::size_t limit);
  void endSizeLine();

  State state_ = State::sizeLine;
  std::string line_;
  std::uint64_t left_ = 0;
  std::size_t trailerBytes_ = 0;
};

}  // namespace norvale
