/*
 * Exercises image previews, copies and downloads end to end: the pool and the output action fetch
 * through a session client and libsoup from a service double that holds one JPEG. The clipboard
 * and the save dialog are fakes, so what was put out can be compared byte for byte. The fixture
 * ties the parts together by shared ids and by revision 7, which both the locator and the served
 * note start with. Tests provoke refusals by changing the double's state between steps, while the
 * GLib loop drives the work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>

#include "app/composition/NativeNoteImageDecoder.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/notes/images/actions/NativeNoteImageOutput.h"
#include "features/notes/images/actions/NativeNoteImagePool.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/image/ImageSamplesForTesting.h"
#include "platform/image/ImageThumbnail.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "platform/ui/FakeClipboard.h"
#include "platform/ui/FakeSaveFileChooser.h"
#include "service-double/AttachmentRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr char kAccess[] = "image-actions-access";
constexpr char kActor[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kMeeting[] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr char kBlock[] = "9a4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr char kAsset[] = "5c4e28ba-2fa1-41d2-883f-0016d3cca427";

// A 40 x 20 JPEG painted red on its left half and blue on its right,
// stored on its side: EXIF orientation 6 shows it 20 x 40, red on top.
std::string rotatedJPEG() {
  const image_testing::Bytes bytes =
      image_testing::jpeg(40, 20,
                          [](std::uint32_t x, std::uint32_t, std::uint8_t* rgba) {
                            // Columns 0 to 19 are red and 20 to 39 blue. Orientation 6 shows
                            // stored column 0 as the top row, which is why red must end up above
                            // blue.
                            rgba[0] = x < 20 ? 255 : 0;
                            rgba[1] = 0;
                            rgba[2] = x < 20 ? 0 : 255;
                            rgba[3] = 255;
                          },
                          {6});
  return std::string(bytes.begin(), bytes.end());
}

// Used both as the block the note route serves and as the block handed to the preview, so the two
// agree.
json imageBlock() {
  return {{"id", kBlock}, {"kind", "IMAGE"}, {"image_attachment_id", kAsset}};
}

// Previews, copies and downloads through the real session client, libsoup,
// the service double's attachment routes and the real image codec.
class NativeNoteImageActionsIntegrationTest : public ::testing::Test {
 protected:
  NativeNoteImageActionsIntegrationTest()
      : executor_(std::make_unique<GLibExecutor>(loop_.context())) {
    auto accounts = servicedouble::installSessionRoutes(double_.service());
    accounts->addAccessToken(kAccess, kActor);
    attachments_ = servicedouble::installAttachmentRoutes(double_.service());
    {
      // The ledger is shared with the double's attachment routes, so it is written under the
      // store's mutex, here and in the tests.
      std::lock_guard lock(attachments_->mutex());
      servicedouble::AttachmentStore::Attachment stored;
      stored.id = kAsset;
      stored.ownerKind = "RAW_NOTE";
      stored.mediaType = "image/jpeg";
      stored.content = image_;
      stored.bytes = static_cast<std::int64_t>(image_.size());
      stored.state = "AVAILABLE";
      // Reported back as the version of the finished preview.
      stored.version = 3;
      attachments_->ledger()[kAsset] = stored;
    }
    // The note holding the image, at the revision the test sets.
    std::atomic<std::int64_t>* revision = &revision_;
    // The revision is loaded anew for each request, so a test that stores 8 changes the next
    // answer without reinstalling the route. It is atomic because the route and the test both
    // reach it.
    double_.service().route(
        "GET", "/v1/meetings/{id}/notes/{kind}", [revision](const servicedouble::Request&) {
          return servicedouble::Reply::json(
              200, json{{"revision", revision->load()}, {"blocks", {{{"block", imageBlock()}}}}});
        });
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kActor,
                              .access = kAccess,
                              .refresh = "image-actions-refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(*executor_),
                            std::make_unique<SoupHTTPTransport>(*executor_), nullptr},
        *executor_);
    NativeSessionClient* native = &client_->native();
    // The source's closures hold a raw pointer into client_ and must not be called once the client
    // is destroyed.
    source_ = std::make_shared<NativeNoteImageSource>(NativeNoteImageSource{
        "client|session", [this] { return current_; },
        [native](NativeNoteImageLocator locator, bool probe, NativeNoteImageDeadline deadline) {
          return native->noteImageContent(std::move(locator), probe, std::move(deadline), [] {});
        },
        [native](NativeNoteImageLocator locator, NativeNoteImageDeadline deadline) {
          return native->noteImageCurrentNote(std::move(locator), std::move(deadline), [] {});
        }});
  }

  // The order matters: the pool goes first because its source calls into the client, then the
  // client with its transports. The loop is drained while the executor both were built on still
  // exists.
  ~NativeNoteImageActionsIntegrationTest() override {
    pool_.reset();
    client_.reset();
    loop_.drain(100);
    executor_.reset();
  }

  // Pins revision 7, the value revision_ starts with. A note served at another revision no longer
  // matches this locator.
  NativeNoteImageLocator locator() const {
    return NativeNoteImageLocator::make(kMeeting, "RAW", 7, kBlock, kAsset);
  }

  double now() const { return pool_->now(); }

  // Builds a request whose own currency check always passes, so a refusal seen in a test comes
  // from the service side.
  NativeNoteImageOutput::Request output(const std::string& action) {
    return NativeNoteImageOutput::Request{action,        locator(),   source_,  pool_,
                                          chooser_,      &clipboard_, decoder_, [] { return true; },
                                          pool_->clock()};
  }

  std::string image_ = rotatedJPEG();
  std::atomic<std::int64_t> revision_{7};
  bool current_ = true;
  GLibTestLoop loop_;
  std::unique_ptr<GLibExecutor> executor_;
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::AttachmentStore> attachments_;
  std::unique_ptr<APIClient> client_;
  std::shared_ptr<NativeNoteImageSource> source_;
  std::shared_ptr<NativeNoteImageDecoding> decoder_ = std::make_shared<NativeNoteImageDecoder>();
  // Declared after executor_ and decoder_ because its initialiser uses both.
  std::shared_ptr<NativeNoteImagePool> pool_ =
      std::make_shared<NativeNoteImagePool>(*executor_, decoder_);
  FakeClipboard clipboard_;
  std::shared_ptr<FakeSaveFileChooser> chooser_ = std::make_shared<FakeSaveFileChooser>();
};

// Follows one preview from fetch to revocation: orientation applied, pixels checked, then the
// note's revision moved on under it.
TEST_F(NativeNoteImageActionsIntegrationTest,
       ARotatedJPEGPreviewsUprightAndIsRevokedWhenTheNoteMoves) {
  std::optional<NativeNoteImageReady> ready;
  std::vector<std::string> failures;
  std::vector<std::string> revocations;
  const std::optional<std::string> id = pool_->preview(
      locator(), source_, imageBlock(), [] { return true; },
      [&](const NativeNoteImageReady& image) { ready = image; },
      [&](const NativeNoteImageFailure& failure) { failures.push_back(failure.code()); },
      [&](const std::string& reason) { revocations.push_back(reason); });
  ASSERT_TRUE(id);
  // Waits for either result, so a failure ends the wait at once. If ready is then unset, failures
  // has an entry, which makes front() valid in the message below.
  ASSERT_TRUE(loop_.iterateUntil([&] { return ready || !failures.empty(); }, 10s));
  ASSERT_TRUE(ready) << failures.front();
  // The stored picture is 40 x 20; the swapped sides show that the orientation was applied. The
  // type is PNG although the source is a JPEG, so the page gets a re-encoded image.
  EXPECT_EQ(ready->width, 20);
  EXPECT_EQ(ready->height, 40);
  EXPECT_EQ(ready->version, 3);
  EXPECT_EQ(ready->mime, "image/png");

  // The bytes the page loads show red above blue.
  std::optional<NativeNoteImagePool::Acquired> acquired = pool_->acquire(ready->token, *id);
  ASSERT_TRUE(acquired);
  // Decoded before release, because the span points at the acquired bytes.
  const ImageThumbnail shown = ImageCodec::decode(std::span(*acquired->bytes), "image/png", [] {});
  acquired->release();
  ASSERT_EQ(shown.width, 20);
  const auto at = [&](int x, int y) {
    // Four bytes per pixel in rows of 20: (10, 5) starts at byte (5 * 20 + 10) * 4 = 440, with red
    // at offset 0 and blue at offset 2.
    return &shown.rgba[static_cast<std::size_t>((y * 20 + x) * 4)];
  };
  // The limits leave room for JPEG loss, and rows 5 and 35 lie well away from the colour edge at
  // row 20.
  EXPECT_GT(at(10, 5)[0], 200);
  EXPECT_LT(at(10, 5)[2], 60);
  EXPECT_LT(at(10, 35)[0], 60);
  EXPECT_GT(at(10, 35)[2], 200);

  // Unchanged, it survives a re-check; once the note is saved again it goes.
  EXPECT_FALSE(loop_.iterateUntil([&] { return !revocations.empty(); }, 2500ms));
  // The locator still says 7, so the next re-check finds a different note revision.
  revision_ = 8;
  ASSERT_TRUE(loop_.iterateUntil([&] { return !revocations.empty(); }, 5s));
  EXPECT_EQ(revocations, std::vector<std::string>{"IMAGE_CONTENT_UNAVAILABLE"});
  // Revocation also ends the token: the same token and id no longer yield bytes.
  EXPECT_FALSE(pool_->acquire(ready->token, *id));
}

// Unlike a preview, both actions must hand over the stored JPEG itself, orientation data included,
// without re-encoding.
TEST_F(NativeNoteImageActionsIntegrationTest, CopyAndDownloadPutOutTheServicesBytesUnchanged) {
  loop_.run(*executor_, NativeNoteImageOutput::perform(output("COPY")), 10s);
  ASSERT_TRUE(clipboard_.storedImage);
  EXPECT_EQ(clipboard_.storedImage->mediaType, "image/jpeg");
  EXPECT_EQ(std::string(clipboard_.storedImage->bytes.begin(), clipboard_.storedImage->bytes.end()),
            image_);

  files::TemporaryDirectoryForTesting folder;
  // Only the folder is made canonical, since canonical fails on a path that does not exist and the
  // file has yet to be written.
  const fs::path target = fs::canonical(folder.path()) / "saved.jpg";
  chooser_->answer = target.string();
  loop_.run(*executor_, NativeNoteImageOutput::perform(output("DOWNLOAD")), 10s);
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), image_);
  // No output remains counted in the pool once both actions have ended.
  EXPECT_EQ(pool_->outputCount(), 0u);

  // An image the service no longer serves is refused, nothing written.
  {
    std::lock_guard lock(attachments_->mutex());
    attachments_->ledger()[kAsset].state = "UPLOADING";
  }
  // A fresh name is needed: saved.jpg already exists from the first download, so it could not show
  // that nothing was written.
  const fs::path second = fs::canonical(folder.path()) / "second.jpg";
  chooser_->answer = second.string();
  // The service's refusal leaves perform as an HTTPFailure and reaches the caller through the
  // loop's run.
  EXPECT_THROW(loop_.run(*executor_, NativeNoteImageOutput::perform(output("DOWNLOAD")), 10s),
               HTTPFailure);
  EXPECT_FALSE(fs::exists(second));
}

}  // namespace
}  // namespace norvale
