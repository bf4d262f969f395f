#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/AppDelegate.h"
#include "app/AppHarnessForTesting.h"
#include "app/composition/AppRewriteEnvironment.h"

namespace norvale {
namespace {

using json = nlohmann::json;

TEST(AppRewriteEnvironment, AsksThroughTheAlertsAndOpensThroughTheNoteLoadPath) {
  AppHarness harness;
  AppDelegate& delegate = harness.launch();
  AppRewriteEnvironment env(
      AppRewriteEnvironment::Parts{delegate.services(), accountStateOf(delegate), delegate.launch(),
                                   delegate.windows(), delegate.owners(), delegate});

  // Only the second button opens; the page's earlier commands go stale.
  const std::int64_t epoch = delegate.launch().shellContext.epoch();
  harness.alerts.script(AlertChoice::second);
  EXPECT_TRUE(env.confirm("質問", "本文", "キャンセル", "開く"));
  ASSERT_EQ(harness.alerts.requests().size(), 1u);
  EXPECT_EQ(harness.alerts.requests()[0], (AlertRequest{"質問", "本文", "キャンセル", "開く"}));
  EXPECT_GT(delegate.launch().shellContext.epoch(), epoch);
  harness.alerts.script(AlertChoice::first);
  EXPECT_FALSE(env.confirm("質問", "本文", "キャンセル", "開く"));

  env.setStatus("最新の本文の表示に失敗しました。");
  EXPECT_EQ(noteStateOf(delegate).status(), "最新の本文の表示に失敗しました。");

  const std::size_t adopted = harness.flows->count("adoptAuthoritativeNote");
  env.adoptLatestNote(json::object(), json::object(), "m", "RAW");
  EXPECT_EQ(harness.flows->count("adoptAuthoritativeNote"), adopted + 1);

  // Without an editor or a service call nothing is made, and an editor
  // without a rewrite side gives none.
  EXPECT_FALSE(env.makeNoteRewrite("m", "RAW", {}, {}, {}, {}));
  EXPECT_FALSE(env.editor());

  // Presenting needs the application in front.
  harness.application.setActive(false);
  EXPECT_FALSE(env.applicationActive());
  EXPECT_FALSE(env.rewritePresentationAvailable());
}

}  // namespace
}  // namespace norvale
