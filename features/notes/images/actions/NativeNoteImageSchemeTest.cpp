/*
 * Loads images through the scheme handler from a pool filled by fakes. The constructor takes one
 * preview to ready, so each test starts with an entry, its token and a resolver that plays the
 * editor's mapping. The tests then vary the request, the mapping or the pool and look at whether a
 * resource comes back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/async/ManualExecutor.h"
#include "features/notes/images/actions/NativeNoteImageFakesForTesting.h"
#include "features/notes/images/actions/NativeNoteImagePool.h"
#include "features/notes/images/actions/NativeNoteImageScheme.h"

namespace norvale {
namespace {

using namespace image_actions_testing;

constexpr std::uint64_t kEditorView = 5;

class NativeNoteImageSchemeTest : public ::testing::Test {
 public:
  NativeNoteImageSchemeTest() {
    // owner_ is set at once but token_ only by the ready callback, so the executor must run to
    // idle before url() is of use.
    owner_ = *pool_->preview(
        locator(), service_.source(), imageBlock(), [] { return true; },
        [this](const NativeNoteImageReady& ready) { token_ = ready.token; }, nullptr, nullptr);
    executor_.runUntilIdle();
    scheme_.pool = pool_;
    // The editor's mapping: this token, asked by the editor's view.
    scheme_.resolve = [this](const std::string& token,
                             std::uint64_t view) -> std::optional<std::string> {
      if (!mapped_ || token != token_ || view != kEditorView) return std::nullopt;
      return owner_;
    };
  }

  // The defaults form an acceptable request, so a test names only the part it wants wrong.
  std::optional<SchemeResource> load(const std::string& url,
                                     std::string page = NativeNoteImageScheme::kEditorPage,
                                     std::uint64_t view = kEditorView) {
    return scheme_.start(SchemeRequest{url, std::move(page), view});
  }

  std::string url() const { return "norvale-jp-note-image://content/" + token_; }

  ManualExecutor executor_;
  FakeImageService service_;
  std::shared_ptr<FakeImageDecoder> decoder_ = std::make_shared<FakeImageDecoder>();
  std::shared_ptr<NativeNoteImagePool> pool_ =
      std::make_shared<NativeNoteImagePool>(executor_, decoder_);
  NativeNoteImageScheme scheme_;
  std::string owner_;
  std::string token_;
  bool mapped_ = true;
};

TEST_F(NativeNoteImageSchemeTest, ServesTheMappedTokenAgainAndAgainAsPNG) {
  ASSERT_EQ(token_.size(), 64u);
  // A load does not use up the token. The loop variable hides the method of the same name, hence
  // this->load.
  for (int load = 0; load < 2; ++load) {
    const std::optional<SchemeResource> resource = this->load(url());
    ASSERT_TRUE(resource) << load;
    EXPECT_EQ(resource->mimeType, "image/png");
    EXPECT_EQ(resource->bytes, decoder_->display);
    EXPECT_EQ(pool_->consumers(owner_), 0) << "each load ends its hold";
  }
}

TEST_F(NativeNoteImageSchemeTest, RefusesEveryOtherFormAndAsker) {
  std::string upper = token_;
  for (char& c : upper)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  const std::string base = "norvale-jp-note-image://content/";
  struct Case {
    const char* name;
    std::string url;
    std::string page;
    std::uint64_t view;
  };
  const std::string editor = NativeNoteImageScheme::kEditorPage;
  // Altered URLs fail on length or prefix: the escape makes 66 characters where 64 are due. The
  // token of nobody and the other view pass that check and are turned away by the resolver.
  const Case cases[] = {
      {"upper-case digits", base + upper, editor, kEditorView},
      {"63 characters", base + token_.substr(1), editor, kEditorView},
      {"65 characters", base + token_ + "0", editor, kEditorView},
      {"a query", url() + "?x=1", editor, kEditorView},
      {"a fragment", url() + "#x", editor, kEditorView},
      {"a port", "norvale-jp-note-image://content:80/" + token_, editor, kEditorView},
      {"a user", "norvale-jp-note-image://me@content/" + token_, editor, kEditorView},
      {"an escape", base + "%61" + token_.substr(1), editor, kEditorView},
      {"another host", "norvale-jp-note-image://contents/" + token_, editor, kEditorView},
      {"another scheme", "norvale-jp-editor://content/" + token_, editor, kEditorView},
      {"a token of nobody", base + std::string(64, 'a'), editor, kEditorView},
      {"another page", url(), "norvale-jp-editor://bundle/other.html", kEditorView},
      {"the editor page with a query", url(), editor + "?x", kEditorView},
      {"another view", url(), editor, kEditorView + 1},
  };
  for (const Case& c : cases) EXPECT_FALSE(load(c.url, c.page, c.view)) << c.name;
  // Shows that the refusals came from the requests and not from an entry lost along the way.
  EXPECT_TRUE(load(url())) << "the table changed nothing";
}

TEST_F(NativeNoteImageSchemeTest, RefusesOnceTheEditorOrThePoolLetsGo) {
  mapped_ = false;
  EXPECT_FALSE(load(url()));
  // Mapped again, so that the next refusal comes from the pool: the resolver still names the
  // owner, but its entry is released.
  mapped_ = true;
  pool_->release(owner_, std::nullopt);
  EXPECT_FALSE(load(url())) << "a released entry";
  scheme_.resolve = nullptr;
  EXPECT_FALSE(load(url()));
  // The scheme holds the pool weakly and checks it before the resolver, so here the expired pool
  // is what refuses.
  pool_.reset();
  EXPECT_FALSE(load(url()));
}

}  // namespace
}  // namespace norvale
