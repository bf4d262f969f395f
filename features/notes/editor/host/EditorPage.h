#pragma once

#include <cstddef>

#include "platform/web/PageFunction.h"

namespace norvale {

// The functions the note editor's page puts on its window for the host to
// call, each named and given its parameters once (pages/editor). Every call
// of the host into one of them is made from here.
struct EditorPage {
  // Requests and replies of the direct recovery and rewrite calls.
  static constexpr std::size_t kDirectAnswerLimit = 16384;
  // The user's decision of a rewrite review: an action and block ids.
  static constexpr std::size_t kReviewDecisionLimit = 4096;

  static constexpr PageFunction<2> bootstrap{"norvaleBootstrap", {"binding", "revealSummary"}};
  static constexpr PageFunction<1> receive{"norvaleReceive", {"frame"}};
  static constexpr PageFunction<1> summaryInput{"norvaleSummaryInput", {"request"}};
  static constexpr PageFunction<2> summaryWriting{"norvaleSummaryWriting", {"session", "visible"}};
  // How much of the view's bottom the chat covers, in points.
  static constexpr PageFunction<1> chatCover{"norvaleChatCover", {"height"}};
  static constexpr PageFunction<1> recoveryPreflight{"norvaleRecoveryPreflight", {"request"}};
  static constexpr PageFunction<1> recoveryDeliveryHold{
      "norvaleRecoveryDeliveryHold", {"request"}, kDirectAnswerLimit};
  static constexpr PageFunction<1> recoveryDeliveryStatus{
      "norvaleRecoveryDeliveryStatus", {"request"}, kDirectAnswerLimit};
  static constexpr PageFunction<1> recoveryDeliveryRelease{
      "norvaleRecoveryDeliveryRelease", {"request"}, kDirectAnswerLimit};
  static constexpr PageFunction<1> historyComparisonPreflight{"norvaleHistoryComparisonPreflight",
                                                              {"request"}};
  static constexpr PageFunction<1> showRewriteReview{
      "norvaleShowRewriteReview", {"review"}, kReviewDecisionLimit};
  static constexpr PageFunction<2> focusRewriteReview{"norvaleFocusRewriteReview",
                                                      {"session", "id"}};
  static constexpr PageFunction<2> hideRewriteReview{"norvaleHideRewriteReview", {"session", "id"}};
  static constexpr PageFunction<1> noteRewriteTarget{
      "norvaleNoteRewriteTarget", {"request"}, kDirectAnswerLimit};
  static constexpr PageFunction<1> noteRewriteStatus{
      "norvaleNoteRewriteStatus", {"request"}, kDirectAnswerLimit};
  static constexpr PageFunction<1> noteRewriteRelease{
      "norvaleNoteRewriteRelease", {"request"}, kDirectAnswerLimit};
  static constexpr PageFunction<1> undoRewrite{
      "norvaleUndoRewrite", {"request"}, kDirectAnswerLimit};
  // Reports the draft and starts its save at once; answers how many key
  // presses the page has taken since it loaded.
  static constexpr PageFunction<1> settleInput{"norvaleSettleInput", {"session"}};
  // One message of an image placement given back to the page.
  static constexpr PageFunction<1> imagePlacementRestore{"norvaleImagePlacementRestore",
                                                         {"request"}};
};

}  // namespace norvale
