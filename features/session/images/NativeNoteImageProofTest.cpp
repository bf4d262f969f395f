/*
 * Tests the record made from a full image reply and the one-byte probe compared with it later. Two
 * builders give a valid full reply and a valid probe for the same 16-byte image. The refusal
 * tables start from a fresh valid reply for each row, apply that row's change and expect the
 * integrity code. Probe tests also look at the body afterwards, since it must be empty whatever
 * the outcome.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "features/session/images/NativeNoteImageFailure.h"
#include "features/session/images/NativeNoteImageProof.h"

namespace norvale {
namespace {

// The escape ends before P, which is no hex digit, so this is the byte 0x89 followed by 15
// characters. That first byte is above 0x7F and would show up a signed comparison.
const std::string kProofImage = "\x89PNG-image-bytes";

NativeNoteImageResponse proofReply(int status, std::string body,
                                   std::vector<std::pair<std::string, std::string>> headers) {
  NativeNoteImageResponse response;
  response.status = status;
  response.body = std::make_shared<NativeNoteImageBody>(std::move(body));
  // Uses add and not set, so a name listed twice would stay repeated.
  for (auto& [name, value] : headers) response.headers.add(name, value);
  return response;
}

NativeNoteImageResponse fullReply() {
  return proofReply(200, kProofImage,
                    {{"Content-Length", std::to_string(kProofImage.size())},
                     {"Content-Type", "image/png"},
                     {"X-Asset-Version", "3"}});
}

NativeNoteImageResponse probeReply() {
  return proofReply(206, kProofImage.substr(0, 1),
                    {{"Content-Length", "1"},
                     {"Content-Range", "bytes 0-0/" + std::to_string(kProofImage.size())},
                     {"Content-Type", "image/png"},
                     {"X-Asset-Version", "3"}});
}

// Filled in directly, without make, which would refuse ids such as "m"; the proof copies the
// locator without checking it.
const NativeNoteImageLocator kProofLocator{"m", "RAW", "b", "a", 4};

// Gives the failure's code, or an empty string when the work finishes. Exceptions of other types
// pass through and fail the test.
std::string proofCode(const std::function<void()>& work) {
  try {
    work();
  } catch (const NativeNoteImageFailure& failure) {
    return failure.code();
  }
  return "";
}

TEST(NativeNoteImageProof, AFullReplyIsProvenWithoutTakingItsBody) {
  const NativeNoteImageResponse response = fullReply();
  const NativeNoteImageProof proof = NativeNoteImageProof::full(response, kProofLocator);
  EXPECT_EQ(proof.version, 3);
  EXPECT_EQ(proof.length, static_cast<std::int64_t>(kProofImage.size()));
  EXPECT_EQ(proof.mime, "image/png");
  EXPECT_EQ(proof.firstByte, 0x89);
  EXPECT_EQ(proof.locator, kProofLocator);
  // Comes last because take empties the body; getting all the bytes here shows that full only
  // looked at them.
  EXPECT_EQ(response.body->take(), kProofImage);
}

TEST(NativeNoteImageProof, RefusesAFullReplyThatIsNotOneCompleteImage) {
  struct Case {
    const char* name;
    std::function<void(NativeNoteImageResponse&)> change;
  };
  // The repeated headers carry the same value as the first one, so it is the repetition that is
  // refused and not a disagreement. 20971521 is one byte more than maximumLength.
  const Case cases[] = {
      {"partial status", [](auto& r) { r.status = 206; }},
      {"no asset version", [](auto& r) { r.headers.remove("X-Asset-Version"); }},
      {"repeated asset version", [](auto& r) { r.headers.add("X-Asset-Version", "3"); }},
      {"asset version not decimal", [](auto& r) { r.headers.set("X-Asset-Version", "+3"); }},
      {"asset version with a comma", [](auto& r) { r.headers.set("X-Asset-Version", "3,4"); }},
      {"length differs from the body", [](auto& r) { r.headers.set("Content-Length", "99"); }},
      {"length past 20 MiB", [](auto& r) { r.headers.set("Content-Length", "20971521"); }},
      {"repeated length",
       [](auto& r) { r.headers.add("Content-Length", std::to_string(kProofImage.size())); }},
      {"other media type", [](auto& r) { r.headers.set("Content-Type", "image/gif"); }},
      {"media type with parameters",
       [](auto& r) { r.headers.set("Content-Type", "image/png; charset=utf-8"); }},
      {"empty body",
       [](auto& r) {
         // Body and header change together, so the two sizes agree and cannot be the reason for
         // the refusal.
         r.body = std::make_shared<NativeNoteImageBody>("");
         r.headers.set("Content-Length", "0");
       }},
      {"body already taken", [](auto& r) { r.body->take(); }},
  };
  for (const Case& c : cases) {
    // Copies of a reply share one body, so a row that takes or replaces it needs a newly built
    // reply to leave the next row unaffected.
    NativeNoteImageResponse response = fullReply();
    c.change(response);
    EXPECT_EQ(proofCode([&] { NativeNoteImageProof::full(response, kProofLocator); }),
              "IMAGE_INTEGRITY_FAILED")
        << c.name;
  }
}

TEST(NativeNoteImageProof, AProbeMustShowTheSameImageAndIsDroppedEitherWay) {
  const NativeNoteImageProof proof = NativeNoteImageProof::full(fullReply(), kProofLocator);
  const NativeNoteImageResponse good = probeReply();
  EXPECT_EQ(proofCode([&] { proof.validateProbe(good); }), "");
  // The accepted probe is emptied as well, not just the refused ones.
  EXPECT_EQ(good.body->count(), 0u);

  struct Case {
    const char* name;
    std::function<void(NativeNoteImageResponse&)> change;
  };
  const Case cases[] = {
      {"whole image instead",
       [](auto& r) {
         r.status = 200;
         // The headers still describe one byte; the status alone is enough to refuse this reply.
         r.body = std::make_shared<NativeNoteImageBody>(kProofImage);
       }},
      {"two bytes", [](auto& r) { r.headers.set("Content-Length", "2"); }},
      {"other total", [](auto& r) { r.headers.set("Content-Range", "bytes 0-0/999"); }},
      {"no range", [](auto& r) { r.headers.remove("Content-Range"); }},
      {"other media type", [](auto& r) { r.headers.set("Content-Type", "image/jpeg"); }},
      {"asset version changed", [](auto& r) { r.headers.set("X-Asset-Version", "4"); }},
      {"repeated asset version", [](auto& r) { r.headers.add("X-Asset-Version", "3"); }},
      {"first byte changed", [](auto& r) { r.body = std::make_shared<NativeNoteImageBody>("x"); }},
      {"range with a line break",
       [](auto& r) {
         // The total is correct, and only the trailing line break makes the value unacceptable.
         r.headers.set("Content-Range", "bytes 0-0/" + std::to_string(kProofImage.size()) + "\n");
       }},
  };
  for (const Case& c : cases) {
    NativeNoteImageResponse response = probeReply();
    c.change(response);
    EXPECT_EQ(proofCode([&] { proof.validateProbe(response); }), "IMAGE_INTEGRITY_FAILED")
        << c.name;
    // The reply still owns its body, so it can be inspected after validateProbe has retired it.
    EXPECT_EQ(response.body->count(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace norvale
