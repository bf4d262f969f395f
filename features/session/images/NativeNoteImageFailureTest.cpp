/*
 * Checks how image errors become what the user reads: failures of several families turn into check
 * codes, and codes into Japanese sentences. The first test passes exception pointers through
 * classify and looks at both the code and the kept HTTP refusal; the second compares whole
 * messages. The last one drives a cancellation token against deadlines on a hand-set clock, as
 * both reasons to stop arrive as the same exception type.
 */
#include <gtest/gtest.h>

#include "base/async/CancellationError.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/images/NativeNoteImageCancellation.h"
#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale {
namespace {

TEST(NativeNoteImageFailure, ClassifiesEveryFailureFamily) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    const char* code;
    // True where the input was an HTTPFailure, which must stay readable through http(). It is what
    // separates the 500 row from the transport row, since both give IMAGE_STORAGE_UNAVAILABLE.
    bool keepsRefusal;
  };
  const auto refusal = [](std::int64_t status, std::optional<std::string> code = std::nullopt) {
    return std::make_exception_ptr(HTTPFailure(status, std::move(code)));
  };
  // A known service code outranks the status: the two 503 rows end in different image codes.
  // Without a known code the status decides, so a bare 409 and a 404 with NOTE_NOT_FOUND give the
  // same result.
  const Case cases[] = {
      {"image failure", std::make_exception_ptr(NativeNoteImageFailure("IMAGE_TIMEOUT")),
       "IMAGE_TIMEOUT", false},
      {"storage not configured", refusal(503, "ATTACHMENT_STORAGE_NOT_CONFIGURED"),
       "IMAGE_STORAGE_NOT_CONFIGURED", true},
      {"validator busy", refusal(429, "ATTACHMENT_VALIDATOR_BUSY"), "IMAGE_VALIDATOR_BUSY", true},
      {"parser unavailable", refusal(503, "DOCUMENT_PARSER_UNAVAILABLE"),
       "IMAGE_VALIDATOR_UNAVAILABLE", true},
      {"attachment rejected", refusal(422, "ATTACHMENT_REJECTED"), "INVALID_MEDIA", true},
      {"output size", refusal(413, "OUTPUT_SIZE_LIMIT"), "SIZE_LIMIT", true},
      {"409 without a code", refusal(409), "IMAGE_CONTENT_UNAVAILABLE", true},
      {"404 with another code", refusal(404, "NOTE_NOT_FOUND"), "IMAGE_CONTENT_UNAVAILABLE", true},
      {"500", refusal(500), "IMAGE_STORAGE_UNAVAILABLE", true},
      {"cancellation", std::make_exception_ptr(CancellationError()), "SELECTION_CHANGED", false},
      {"transport", std::make_exception_ptr(std::runtime_error("reset")),
       "IMAGE_STORAGE_UNAVAILABLE", false},
  };
  for (const auto& c : cases) {
    const auto failure = NativeNoteImageFailure::classify(c.error);
    EXPECT_EQ(failure.code(), c.code) << c.name;
    EXPECT_EQ(failure.http().has_value(), c.keepsRefusal) << c.name;
  }
}

TEST(NativeNoteImageFailure, MessageNamesTheCodeAndTheRefusal) {
  EXPECT_EQ(
      NativeNoteImageFailure("IMAGE_STAGING_QUOTA").message(),
      "画像の一時保存容量の上限に達しました。未確定の画像操作とPCの空き容量を確認してください。"
      "既存の記録は削除していません。（確認コード: IMAGE_STAGING_QUOTA）");
  // Sent to the keyring and the installed program, nowhere this desktop
  // does not have.
  EXPECT_EQ(NativeNoteImageFailure("IMAGE_STAGING_KEY_UNAVAILABLE").message(),
            "画像の一時保存に必要なキーリングの鍵を利用できません。キーリングのロックを解除し、"
            "インストールしたZunkaでお試しください。（確認コード: IMAGE_STAGING_KEY_UNAVAILABLE）");
  // A code with no sentence of its own gets the general one, and still shows up as the check code.
  EXPECT_EQ(
      NativeNoteImageFailure("SOMETHING_ELSE").message(),
      "現在のノートと画像の利用状態を確認できません。ノートを確認して画像を選び直してください。"
      "（確認コード: SOMETHING_ELSE）");
  const auto failure = NativeNoteImageFailure::classify(std::make_exception_ptr(HTTPFailure(404)));
  EXPECT_EQ(
      failure.message(),
      "現在のノートと画像の利用状態を確認できません。ノートを確認して画像を選び直してください。"
      "（確認コード: IMAGE_CONTENT_UNAVAILABLE）（HTTP 404）");
}

TEST(NativeNoteImageCancellation, CancelledWinsOverAPassedDeadline) {
  double now = 10;
  const NativeNoteImageDeadline open{20, [&] { return now; }};
  // Ends exactly at the current time: 10 is not before 10, so a deadline counts as passed once it
  // is reached.
  const NativeNoteImageDeadline passed{10, [&] { return now; }};
  NativeNoteImageCancellation token;
  EXPECT_NO_THROW(token.check(open));
  try {
    token.check(passed);
    // ADD_FAILURE records a failure without throwing; without it, a check that returned normally
    // would go unnoticed.
    ADD_FAILURE();
  } catch (const NativeNoteImageFailure& failure) {
    EXPECT_EQ(failure.code(), "IMAGE_TIMEOUT");
  }
  // Both reasons to stop hold from here on, so the code shows which one wins.
  token.cancel();
  try {
    token.check(passed);
    ADD_FAILURE();
  } catch (const NativeNoteImageFailure& failure) {
    EXPECT_EQ(failure.code(), "SELECTION_CHANGED");
  }
}

}  // namespace
}  // namespace norvale
