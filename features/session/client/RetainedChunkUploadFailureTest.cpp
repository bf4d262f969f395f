/*
 * Checks isEdgeBlock against a table of small departures from one upload and refusal that do count
 * as an edge block. Each case gets a fresh request, reply head and error body, applies its change
 * and compares the verdict, so a wrong verdict points to the condition that was touched.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "features/session/client/RetainedChunkUploadFailure.h"
#include "platform/net/HTTPRequest.h"
#include "platform/net/HTTPResponseHead.h"

namespace norvale {
namespace {

constexpr const char* kRetainedChunkURL =
    "https://api.example.test/v1/capture-sessions/0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5/chunks/7";

// change edits the base exchange in place; blocked is the verdict expected afterwards.
struct EdgeCase {
  const char* name;
  std::function<void(HTTPRequest&, HTTPResponseHead&, std::string&)> change;
  bool blocked;
};

TEST(RetainedChunkUploadFailure, RecognisesOnlyTheBalancersBareRefusalOfAChunkUpload) {
  // Moves request and reply together. Changing only one would trip the same-URL check and hide
  // whether the path or query was judged. The URL is captured by value because the returned
  // function outlives the argument.
  auto moveTo = [](const std::string& url) {
    return [url](HTTPRequest& q, HTTPResponseHead& r, std::string&) {
      q.url = url;
      r.url = url;
    };
  };
  // The first case changes nothing and proves that the base is a block; without it the false cases
  // could pass for an unrelated reason. The last one uses 18446744073709551616, which is 2 to the
  // power 64 and so one more than an unsigned 64-bit number can hold.
  const EdgeCase cases[] = {
      {"the balancer's refusal", [](auto&, auto&, auto&) {}, true},
      {"server in upper case",
       [](auto&, HTTPResponseHead& r, auto&) { r.headers.set("Server", "AWSELB/2.0"); }, true},
      {"html page with a charset",
       [](auto&, HTTPResponseHead& r, auto&) {
         r.headers.set("Content-Type", "text/html; charset=utf-8");
       },
       true},
      {"plain text in mixed case",
       [](auto&, HTTPResponseHead& r, auto&) { r.headers.set("Content-Type", "Text/Plain"); },
       true},
      {"upper-case session id",
       moveTo("https://api.example.test/v1/capture-sessions/"
              "0B9E8F7A-6D5C-4B3A-8291-A0B1C2D3E4F5/chunks/7"),
       true},
      {"service error fields in the body",
       [](auto&, auto&, std::string& b) { b = R"({"code":"LEASE_CONFLICT"})"; }, false},
      {"json reply",
       [](auto&, HTTPResponseHead& r, auto&) { r.headers.set("Content-Type", "application/json"); },
       false},
      {"status 401", [](auto&, HTTPResponseHead& r, auto&) { r.status = 401; }, false},
      {"another server",
       [](auto&, HTTPResponseHead& r, auto&) { r.headers.set("Server", "awselb/2.1"); }, false},
      {"no server", [](auto&, HTTPResponseHead& r, auto&) { r.headers.remove("Server"); }, false},
      {"method POST", [](HTTPRequest& q, auto&, auto&) { q.method = "POST"; }, false},
      {"json upload",
       [](HTTPRequest& q, auto&, auto&) { q.headers.set("Content-Type", "application/json"); },
       false},
      {"query in the URL", moveTo(std::string(kRetainedChunkURL) + "?x=1"), false},
      {"empty query", moveTo(std::string(kRetainedChunkURL) + "?"), false},
      {"answered from another URL",
       [](auto&, HTTPResponseHead& r, auto&) { r.url = "https://edge.example.test/"; }, false},
      {"recovery chunk path",
       moveTo("https://api.example.test/v1/recoveries/0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5/"
              "chunks/7"),
       false},
      {"sequence past 64 bits",
       moveTo("https://api.example.test/v1/capture-sessions/"
              "0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5/chunks/18446744073709551616"),
       false},
  };
  for (const EdgeCase& edge : cases) {
    // Built anew for each case, so no change carries over to the next.
    HTTPRequest request;
    request.method = "PUT";
    request.url = kRetainedChunkURL;
    request.headers.add("Content-Type", "application/octet-stream");
    HTTPResponseHead head;
    head.status = 403;
    head.url = kRetainedChunkURL;
    head.headers.add("Server", "awselb/2.0");
    std::string safeBody;
    edge.change(request, head, safeBody);
    // The case's name is printed on a mismatch, since the line number is the same for all of them.
    EXPECT_EQ(RetainedChunkUploadFailure::isEdgeBlock(request, head, safeBody), edge.blocked)
        << edge.name;
  }
}

}  // namespace
}  // namespace norvale
