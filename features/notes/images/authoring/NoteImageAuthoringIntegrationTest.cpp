#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/async/SerialQueue.h"
#include "base/crypto/Sha256.h"
#include "features/notes/images/authoring/NoteImageAuthoring.h"
#include "features/notes/images/authoring/NoteImagePasteboard.h"
#include "features/notes/images/authoring/NoteImagePendingPrompt.h"
#include "features/notes/images/authoring/NoteImageStagingDisk.h"
#include "features/notes/images/staging/KeychainNoteImageStagingKeys.h"
#include "features/notes/images/staging/NoteImageStagingFixturesForTesting.h"
#include "features/notes/images/staging/NoteImageStagingTreeForTesting.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/AttachmentRoutes.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using namespace staging_testing;
namespace fs = std::filesystem;

// Registered with the double and given to the client; the two must agree for the requests to be
// accepted.
constexpr const char* kAccess = "note-image-access";

// A 3 x 2 PNG: the signature, IHDR and IEND (no pixel data is read here).
std::vector<std::uint8_t> smallPNG() {
  std::vector<std::uint8_t> bytes = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0,   0, 0, 13,
                                     'I',  'H',  'D',  'R',  0,    0,    0,    3,    0,   0, 0, 2,
                                     8,    2,    0,    0,    0,    0x12, 0x16, 0xF1, 0x4D};
  const std::uint8_t end[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  bytes.insert(bytes.end(), std::begin(end), std::end(end));
  return bytes;
}

// The change count stays at 1, so the clipboard looks untouched between pastes, and each request
// gets a new copy of the same image. A second paste therefore offers the same bytes as the first.
class ClipboardWithPNG final : public NoteImagePasteboard {
 public:
  std::uint64_t changeCount() const override { return 1; }
  Task<std::optional<PastedImage>> image() override {
    co_return PastedImage{smallPNG(), "image/png"};
  }
};

// Answers at once without a window and counts the questions, so a test can tell whether an earlier
// image was found pending.
class FinishPending final : public NoteImagePendingPrompt {
 public:
  Task<NoteImagePendingChoice> ask() override {
    ++asked;
    co_return NoteImagePendingChoice::finishPending;
  }
  int asked = 0;
};

// Paste through the real session client, libsoup and the service double's
// attachment routes, with the staging store on disk in the build tree.
class NoteImageAuthoringIntegrationTest : public ::testing::Test {
 protected:
  // Members are initialized in the order of their declaration, so the loop exists before the
  // executor that takes its context, and the tree before the anchor made in it.
  NoteImageAuthoringIntegrationTest()
      : executor_(std::make_unique<GLibExecutor>(loop_.context())),
        worker_(std::make_shared<SerialQueue>("note-image-disk")),
        anchor_(tree_.make("data")) {
    auto accounts = servicedouble::installSessionRoutes(double_.service());
    accounts->addAccessToken(kAccess, kActor);
    attachments_ = servicedouble::installAttachmentRoutes(double_.service());
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kActor,
                              .access = kAccess,
                              .refresh = "note-image-refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(*executor_),
                            std::make_unique<SoupHTTPTransport>(*executor_), nullptr},
        *executor_);
    // Kept in the fixture and not made by makeAuthoring(), so a second authoring works with the
    // same keys as the first.
    keys_ = std::make_shared<KeychainNoteImageStagingKeys>(
        std::make_shared<FakeGenericPasswordStore>());
    makeAuthoring();
  }

  ~NoteImageAuthoringIntegrationTest() override {
    // The authoring goes first: its source refers to the client's session, and its host writes to
    // results_, which is declared later and would otherwise be destroyed before it. The client
    // follows, then the loop is drained while the executor that both used still exists.
    authoring_.reset();
    client_.reset();
    loop_.drain(100);
    executor_.reset();
  }

  void makeAuthoring() {
    // Runs inside configure() with the source's installation path. Each call builds a new disk
    // object on the same directory and worker, so a later authoring sees what an earlier one
    // wrote.
    auto factory = [this](const fs::path& installation) -> std::shared_ptr<NoteImageStagingIO> {
      const auto uptime = [] {
        // A steady clock in seconds, which does not jump when the system time is set; the next
        // closure gives wall time in milliseconds.
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      };
      return std::make_shared<NoteImageStagingDisk>(
          NoteImageStagingDisk::Environment{
              installation, anchor_, keys_, uptime,
              [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                    .count();
              }},
          worker_);
    };
    NoteImageAuthoring::Services services{
        std::make_shared<ClipboardWithPNG>(),
        [](std::span<const std::uint8_t>, std::string_view) {
          // Fixed values, not read from the bytes: the width 3 and height 2 expected in the result
          // come from here, so they must change together with the image and the expectation.
          return std::optional(NoteImageMediaHeader{1, 3, 2});
        },
        [] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
              .count();
        }};
    authoring_ = std::make_unique<NoteImageAuthoring>(*executor_, factory, services);
    // The closures below capture this reference and so reach the client's own object, not a local
    // one. They stay valid after this function returns, for as long as client_ lives.
    auto& native = client_->native();
    // The closure that returns true keeps the source current throughout, so here a command is not
    // refused or dropped on the source's account.
    source_ = std::make_shared<NoteImageAuthoringSource>(NoteImageAuthoringSource{
        // Staging binds records to the development origin; the requests go
        // to the double wherever it listens.
        "http://127.0.0.1:4317", kActor, kWorkspace, kMeeting, anchor_ / "NoteImages",
        [] { return true; },
        [&native](std::string path, std::string method, std::optional<json> body,
                  std::optional<std::string> key, ServiceQuery query) {
          return native.call(std::move(path), std::move(method), std::move(body), std::move(key),
                             NativeSessionClient::queryOf(std::move(query)));
        },
        [&native](std::string id, std::string data, std::string key) {
          return native.uploadAttachment(std::move(id), std::move(data), std::move(key));
        }});
    authoring_->configure(source_, host_);
  }

  // One editable RAW document, the fixture's prompt, the answers recorded;
  // no status line and nothing to take back.
  class EditorHostStandIn final : public NoteImageAuthoringHost {
   public:
    explicit EditorHostStandIn(NoteImageAuthoringIntegrationTest& f) : f_(f) {}

    std::optional<NoteImageAuthoringContext> authoringContext() override {
      // The values are constant, so the owner key is "s|h|n" for each authoring a test makes, and
      // an image left by the first belongs to the same document for the second.
      return NoteImageAuthoringContext{"s", "h", "n", 1, 1, true, NoteImageDocumentKind::raw};
    }
    std::shared_ptr<NoteImagePendingPrompt> pendingImagePrompt() override { return f_.prompt_; }
    void sendAuthoringFrame(const std::string&, const json& payload) override {
      // Records the payload of whatever frame is sent, without looking at its type.
      f_.results_.push_back(payload);
    }
    void authoringStatus(const std::string&) override {}
    Task<bool> restorePlacement(NoteImageStagingRecord) override { co_return false; }

   private:
    NoteImageAuthoringIntegrationTest& f_;
  };

  // Each call in a test needs a new message id: a known one would be answered from memory, without
  // running a paste.
  json paste(const std::string& message) {
    // Counted before receive(), because a refused command is answered within that call.
    const auto before = results_.size();
    authoring_->receive(
        message,
        json{{"name", "REQUEST_IMAGE_PASTE"}, {"href", nullptr}, {"selection_revision", 0}}, false,
        std::nullopt);
    // A timeout fails the test but does not stop it; what is returned then is an earlier answer,
    // or null if there was none.
    EXPECT_TRUE(loop_.iterateUntil([&] { return results_.size() > before; }, 10s));
    return results_.empty() ? json() : results_.back();
  }

  // Declared first and so destroyed last, after the members that work in its directory.
  PrivateTreeForTesting tree_;
  GLibTestLoop loop_;
  std::unique_ptr<GLibExecutor> executor_;
  std::shared_ptr<SerialQueue> worker_;
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::AttachmentStore> attachments_;
  std::unique_ptr<APIClient> client_;
  fs::path anchor_;
  std::shared_ptr<KeychainNoteImageStagingKeys> keys_;
  std::shared_ptr<FinishPending> prompt_ = std::make_shared<FinishPending>();
  // Before the authoring: it outlives the authoring that calls it.
  EditorHostStandIn host_{*this};
  std::shared_ptr<NoteImageAuthoringSource> source_;
  std::unique_ptr<NoteImageAuthoring> authoring_;
  std::vector<json> results_;
};

TEST_F(NoteImageAuthoringIntegrationTest, PasteReachesAnAvailableAttachment) {
  const json result = paste("m-1");
  ASSERT_EQ(result["status"], "SUCCESS") << result.dump();
  const auto ledger = attachments_->attachments();
  ASSERT_EQ(ledger.size(), 1u);
  const auto& attachment = ledger.begin()->second;
  EXPECT_EQ(attachment.state, "AVAILABLE");
  EXPECT_EQ(attachment.version, 3);
  const auto bytes = smallPNG();
  // Compares the stored content byte for byte with the clipboard image, so a change made on the
  // way through staging or upload would show.
  EXPECT_EQ(attachment.content, std::string(bytes.begin(), bytes.end()));
  // The whole object is compared, so an additional member fails the test as well as a wrong value.
  EXPECT_EQ(
      result["attachment"],
      (json{{"id", attachment.id}, {"media_type", "image/png"}, {"width", 3}, {"height", 2}}));
}

TEST_F(NoteImageAuthoringIntegrationTest, ALostCompleteReplyResumesIntoOneAttachment) {
  // The service carries out the complete request and then drops the connection, so the attachment
  // is finished there while the client sees a failure.
  double_.service().script("POST", "/v1/attachments/{id}/complete",
                           servicedouble::ScriptedReply::dropAfterHandling());
  const json lost = paste("lost");
  // The client cannot know that the request succeeded, so the command is refused while its record
  // stays on disk in doubt.
  EXPECT_EQ(lost["status"], "REJECTED") << lost.dump();
  // The new authoring starts with empty tables and can learn of the first image only from the
  // staging directory.
  makeAuthoring();  // as after a restart
  const json resumed = paste("resumed");
  ASSERT_EQ(resumed["status"], "SUCCESS") << resumed.dump();
  // Counts both pastes: the first found nothing pending, the second asked once.
  EXPECT_EQ(prompt_->asked, 1);
  // A single entry shows that the second paste resumed the first upload under its idempotency key
  // instead of beginning another.
  EXPECT_EQ(attachments_->attachments().size(), 1u);
}

}  // namespace
}  // namespace norvale
