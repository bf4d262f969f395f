/*
 * Builds HTTP request heads as plain text and checks which of them OAuthCallback::code takes for a
 * given port and flow id. The helpers nest: goodQuery makes the query, target puts the path before
 * it, get wraps both in a request line, and head adds the line ends and the closing empty line.
 * Cases that get cannot express call head directly or spell out the bytes. The first two tests are
 * tables of accepted and refused heads; the last two look at the size limit and at the port.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/account/login/OAuthCallback.h"
#include "features/account/login/OAuthFailure.h"

namespace norvale {
namespace {

// The same number is written out in kHost, in other Host fields and in the absolute target below,
// so it can only change together with them.
constexpr std::uint16_t kPort = 49152;
// Lower case matters: the flow id is compared exactly, as the refused case with the same id in
// capitals shows.
constexpr const char* kCallbackFlow = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";
// Holds letters of both cases, digits, "-" and "_", so accepting it covers each group of the
// base64url alphabet. 43 characters is what 32 bytes take in that encoding.
const std::string kCallbackCode = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";  // 43 characters

std::string target(const std::string& query) {
  return "/callback?" + query;
}
std::string goodQuery() {
  return std::string("flow_id=") + kCallbackFlow + "&one_time_code=" + kCallbackCode;
}

// Ends each line with CR LF and adds one more CR LF for the empty line that closes the head.
// Fields go in unchecked, which lets a case pass a line without a colon or one that starts with a
// space. With no fields the result is the request line followed by two CR LF.
std::string head(const std::string& requestLine, const std::vector<std::string>& fields) {
  std::string text = requestLine + "\r\n";
  for (const std::string& field : fields) text += field + "\r\n";
  return text + "\r\n";
}
std::string get(const std::string& query, const std::vector<std::string>& fields) {
  return head("GET " + target(query) + " HTTP/1.1", fields);
}
const std::string kHost = "Host: 127.0.0.1:49152";

// True only for an OAuthFailure of kind invalidCallback. An accepted head or another kind gives
// false, and an exception of another type passes through and fails the running test.
bool refused(const std::string& header) {
  try {
    OAuthCallback::code(header, kPort, kCallbackFlow);
    return false;
  } catch (const OAuthFailure& failure) {
    return failure.kind() == OAuthFailure::Kind::invalidCallback;
  }
}

// The variations a browser's request may show without being refused: either order of the two
// items, a field name in capitals, spaces or tabs around a field value, further fields and a body
// length of "0". Names in the query are compared after decoding, so "flow%5Fid" counts as
// "flow_id", %5F being the underscore. The bytes E3 81 82 are one valid UTF-8 character.
TEST(OAuthCallback, GivesTheCodeOfAPlainCallback) {
  struct Case {
    const char* name;
    std::string header;
  };
  const std::vector<Case> accepted = {
      {"minimal", get(goodQuery(), {kHost})},
      {"items swapped",
       get("one_time_code=" + kCallbackCode + "&flow_id=" + kCallbackFlow, {kHost})},
      {"browser fields",
       get(goodQuery(), {kHost, "User-Agent: Mozilla/5.0 (X11; Linux x86_64)",
                         "Accept: text/html,*/*;q=0.8", "Sec-Fetch-Site: cross-site"})},
      {"name in upper case", get(goodQuery(), {"HOST: 127.0.0.1:49152"})},
      {"value trimmed", get(goodQuery(), {"Host:\t 127.0.0.1:49152  "})},
      {"no space after colon", get(goodQuery(), {"Host:127.0.0.1:49152"})},
      {"content length zero", get(goodQuery(), {kHost, "Content-Length: 0"})},
      {"percent-encoded name",
       get(std::string("flow%5Fid=") + kCallbackFlow + "&one_time_code=" + kCallbackCode, {kHost})},
      {"field value not ASCII", get(goodQuery(), {kHost, "X-Note: \xE3\x81\x82"})},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.name);
    // A refusal throws out of the test body here, so the cases after it do not run.
    EXPECT_EQ(OAuthCallback::code(c.header, kPort, kCallbackFlow), kCallbackCode);
  }
}

// Each case must be refused with the kind invalidCallback, which is what refused looks for; a
// failure of another kind would not satisfy it.
TEST(OAuthCallback, RefusesAnythingElse) {
  // The same flow id as kCallbackFlow apart from the case of its letters, so nothing but an exact
  // comparison refuses it.
  const std::string upperFlow = "3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B";
  struct Case {
    const char* name;
    std::string header;
  };
  // The code cases separate length from alphabet. kCallbackCode.substr(1) has 42 characters and is
  // refused for its length; with "=", "+", "/" or a decoded "%20" added it has 43 again, so only
  // the alphabet can refuse it. "flow id twice" likewise has the right number of items but no
  // code. A Content-Length of "00" is refused although its number is zero. In "not UTF-8", C3
  // opens a two-byte character and 28 cannot continue it.
  const std::vector<Case> refusedCases = {
      // Request line.
      {"POST", head("POST " + target(goodQuery()) + " HTTP/1.1", {kHost})},
      {"HTTP/1.0", head("GET " + target(goodQuery()) + " HTTP/1.0", {kHost})},
      {"two spaces", head("GET  " + target(goodQuery()) + " HTTP/1.1", {kHost})},
      {"trailing space", head("GET " + target(goodQuery()) + " HTTP/1.1 ", {kHost})},
      {"tab separator", head("GET\t" + target(goodQuery()) + " HTTP/1.1", {kHost})},
      {"lower-case method", head("get " + target(goodQuery()) + " HTTP/1.1", {kHost})},
      {"absolute target",
       head("GET http://127.0.0.1:49152/callback?" + goodQuery() + " HTTP/1.1", {kHost})},
      {"further path", head("GET /callback/x?" + goodQuery() + " HTTP/1.1", {kHost})},
      {"no query", head("GET /callback HTTP/1.1", {kHost})},
      {"fragment", get(goodQuery() + "#top", {kHost})},
      {"space in query", get(goodQuery() + "&x=a b", {kHost})},
      {"bad percent-encoding",
       get(std::string("flow_id=") + kCallbackFlow + "%zz&one_time_code=" + kCallbackCode,
           {kHost})},
      {"truncated percent-encoding", get(goodQuery() + "%4", {kHost})},
      // Query items.
      {"third item", get(goodQuery() + "&state=abc", {kHost})},
      {"trailing ampersand", get(goodQuery() + "&", {kHost})},
      {"flow id missing", get("one_time_code=" + kCallbackCode, {kHost})},
      {"flow id twice",
       get(std::string("flow_id=") + kCallbackFlow + "&flow_id=" + kCallbackFlow, {kHost})},
      {"flow id without value", get("flow_id&one_time_code=" + kCallbackCode, {kHost})},
      {"other flow id",
       get("flow_id=00000000-0000-4000-8000-000000000000&one_time_code=" + kCallbackCode, {kHost})},
      {"flow id in upper case",
       get("flow_id=" + upperFlow + "&one_time_code=" + kCallbackCode, {kHost})},
      {"code of 42",
       get(std::string("flow_id=") + kCallbackFlow + "&one_time_code=" + kCallbackCode.substr(1),
           {kHost})},
      {"code of 44", get(goodQuery() + "x", {kHost})},
      {"code with =", get(std::string("flow_id=") + kCallbackFlow +
                              "&one_time_code=" + kCallbackCode.substr(1) + "=",
                          {kHost})},
      {"code with +", get(std::string("flow_id=") + kCallbackFlow +
                              "&one_time_code=" + kCallbackCode.substr(1) + "+",
                          {kHost})},
      {"code with /", get(std::string("flow_id=") + kCallbackFlow +
                              "&one_time_code=" + kCallbackCode.substr(1) + "/",
                          {kHost})},
      {"code with encoded space", get(std::string("flow_id=") + kCallbackFlow +
                                          "&one_time_code=" + kCallbackCode.substr(1) + "%20",
                                      {kHost})},
      // Fields.
      {"host localhost", get(goodQuery(), {"Host: localhost:49152"})},
      {"host without port", get(goodQuery(), {"Host: 127.0.0.1"})},
      {"host other port", get(goodQuery(), {"Host: 127.0.0.1:49153"})},
      {"host IPv6 loopback", get(goodQuery(), {"Host: [::1]:49152"})},
      {"host missing", get(goodQuery(), {"Accept: */*"})},
      {"no fields", get(goodQuery(), {})},
      {"host twice", get(goodQuery(), {kHost, kHost})},
      {"host twice in other case", get(goodQuery(), {kHost, "host: 127.0.0.1:49152"})},
      {"space before colon", get(goodQuery(), {"Host : 127.0.0.1:49152"})},
      {"line without colon", get(goodQuery(), {kHost, "Accept"})},
      {"folded line", get(goodQuery(), {kHost, "X-Long: a", " continued"})},
      {"folded with tab", get(goodQuery(), {kHost, "X-Long: a", "\tcontinued"})},
      {"content length 5", get(goodQuery(), {kHost, "Content-Length: 5"})},
      {"content length 00", get(goodQuery(), {kHost, "Content-Length: 00"})},
      {"transfer encoding", get(goodQuery(), {kHost, "Transfer-Encoding: chunked"})},
      {"empty transfer encoding", get(goodQuery(), {kHost, "Transfer-Encoding:"})},
      // Framing and bytes.
      {"no empty line", "GET " + target(goodQuery()) + " HTTP/1.1\r\n" + kHost + "\r\n"},
      {"bare line feeds", "GET " + target(goodQuery()) + " HTTP/1.1\n" + kHost + "\n\n"},
      {"empty line inside",
       "GET " + target(goodQuery()) + " HTTP/1.1\r\n\r\n" + kHost + "\r\n\r\n"},
      {"not UTF-8", get(goodQuery(), {kHost, "X-Note: \xC3\x28"})},
      {"empty", ""},
  };
  for (const Case& c : refusedCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(refused(c.header));
  }
}

// The limit is inclusive: 8192 bytes pass and 8193 do not.
TEST(OAuthCallback, BoundsTheHeadAt8192Bytes) {
  // Makes an otherwise acceptable head of exactly total bytes. The base already contains the X-Pad
  // field with an empty value, so only the value has to grow: the base has 161 bytes, and 8031
  // letters bring it to 8192. total must not be below the base size, or the unsigned subtraction
  // wraps to a huge count.
  auto padded = [](std::size_t total) {
    const std::string base = get(goodQuery(), {kHost, "X-Pad: "});
    std::string header =
        get(goodQuery(), {kHost, "X-Pad: " + std::string(total - base.size(), 'a')});
    EXPECT_EQ(header.size(), total);
    return header;
  };
  EXPECT_EQ(OAuthCallback::code(padded(8192), kPort, kCallbackFlow), kCallbackCode);
  // One more letter of padding is the only difference from the head accepted above, so the size
  // alone accounts for the refusal.
  EXPECT_TRUE(refused(padded(8193)));
}

TEST(OAuthCallback, ChecksTheHostAgainstTheGivenPort) {
  const std::string header =
      head("GET " + target(goodQuery()) + " HTTP/1.1", {"Host: 127.0.0.1:1024"});
  EXPECT_EQ(OAuthCallback::code(header, 1024, kCallbackFlow), kCallbackCode);
  EXPECT_THROW(OAuthCallback::code(header, 10240, kCallbackFlow), OAuthFailure);
}

}  // namespace
}  // namespace norvale
