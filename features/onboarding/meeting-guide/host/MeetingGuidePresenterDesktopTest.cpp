/*
 * Drives a MeetingGuidePresenter with the real panel, web view and page files. The fixture copies
 * the resources to a temporary directory, makePresenter() wires and loads the guide, and
 * readyGuide() also waits until the page has reported ready. Tests read the page by running script
 * in its main world, act on it by script or by pointer clicks, and find the values given to onExit
 * in `exits_`. Page, panel and posted jobs advance only while the default main loop is iterated,
 * so each wait iterates it. A test that changes files or `presenterExecutor_` has to do so before
 * the load that should see it.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/composition/GtkMeetingGuidePanel.h"
#include "base/async/Executor.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/onboarding/meeting-guide/host/MeetingGuidePresenter.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

// The real guide page in a real WebKitGTK view inside the GTK sheet, under
// the desktop session's Xvfb: served from its private scheme with the
// assembled panes, reporting ready by itself, its handler out of reach of
// the page's own world and of the sandboxed sample frames.

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Written out instead of taken from MeetingGuideScheme, so a changed address shows up as a failing
// test.
constexpr char kIndex[] = "norvale-jp-guide://bundle/MeetingGuide/index.html";

// Runs the main loop while it waits, so the condition may depend on jobs and on callbacks of the
// page. Callers assert the result, since running out of time is reported only through it.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  return iterateDefaultContextUntil(done, timeout);
}

void append(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::app);
  out << text;
}

// The GLib executor with its timers on a virtual clock: jobs run on the real
// loop, and a timer is posted to it once the test has moved the virtual
// clock to its deadline, so a long timeout costs no real time.
class VirtualTimersExecutor final : public Executor, private Clock {
 public:
  explicit VirtualTimersExecutor(Executor& loop) : loop_(loop) {}

  void post(Job job) override { loop_.post(std::move(job)); }
  // The clock kind is ignored because all kinds share one virtual time. The deadline is absolute:
  // a delay of 12 s asked for at virtual time 3 s comes due at 15 s.
  TimerID postAfter(ClockKind, Nanoseconds delay, Job job) override {
    std::lock_guard lock(mutex_);
    // Reads now_ directly: now() would lock the mutex again, and std::mutex is not recursive.
    timers_.emplace(++lastTimer_, Timer{now_ + delay, std::move(job)});
    return lastTimer_;
  }
  void cancel(TimerID timer) override {
    std::lock_guard lock(mutex_);
    // A timer whose job was already posted has left the map, so cancelling its id changes nothing.
    timers_.erase(timer);
  }
  const Clock& clock() const override { return *this; }
  bool isCurrent() const override { return loop_.isCurrent(); }

  // Moves every clock on by `step` and posts the timers then due.
  void advance(Nanoseconds step) {
    std::lock_guard lock(mutex_);
    now_ += step;
    // Walks the timers by id, so those due in the same step are posted in the order they were
    // made, not by deadline. With a 10 s timer made before a 5 s one, a step of 10 s posts the 10
    // s job first.
    for (auto timer = timers_.begin(); timer != timers_.end();) {
      // A deadline equal to now_ is due. A 12 s timer set at 0 stays after a step of 11.999 s and
      // is posted after one more millisecond.
      if (timer->second.deadline > now_) {
        ++timer;
        continue;
      }
      // The job is posted instead of being run here, so it can set or cancel timers itself without
      // meeting the mutex this method holds.
      loop_.post(std::move(timer->second.job));
      // erase() returns the next element, which is why the loop header does not advance the
      // iterator.
      timer = timers_.erase(timer);
    }
  }

 private:
  struct Timer {
    Nanoseconds deadline;
    Job job;
  };

  Nanoseconds now(ClockKind) const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  Executor& loop_;
  // Mutable because now() is const and still has to lock.
  mutable std::mutex mutex_;
  Nanoseconds now_{0};
  TimerID lastTimer_ = 0;
  std::map<TimerID, Timer> timers_;
};

class MeetingGuidePresenterDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Pointer clicks come through XTest: GDK must listen for core events.
    setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    // Has to follow the setenv: GDK reads the variable when it opens the display.
    ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    // The packaged files, with a recording-panel script that closes a
    // script element in mixed case, as a renderer might in a string.
    std::filesystem::copy(NORVALE_SOURCE_RESOURCES_DIR, resources_.path(),
                          std::filesystem::copy_options::recursive);
    // This script ends up in the transcript pane, where the first test checks how the closing tag
    // was escaped.
    append(resources_.path() / "Audio" / "audio.js",
           "\nwindow.zunkaGuideClosingTag = \"</Script>\";\n");
    // Larger than the 1000 by 680 asked of the panel in makePresenter(), and placed at the
    // screen's origin.
    parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(parent_), 1100, 760);
    gtk_window_move(GTK_WINDOW(parent_), 0, 0);
    gtk_widget_show_all(parent_);
  }

  void TearDown() override {
    // The presenter, and with it the panel, goes while the parent window still exists. Running the
    // loop afterwards lets work that the teardown has queued finish before the next test.
    presenter_.reset();
    gtk_widget_destroy(parent_);
    iterateDefaultContextFor(50ms);
  }

  void makePresenter() {
    MeetingGuideEnvironment environment;
    environment.webViews = &factory_;
    // Read only here, so a test that wants virtual timers must set `presenterExecutor_` before
    // this call.
    environment.executor = presenterExecutor_;
    environment.makePanel = [this](std::string title, UISize size) {
      auto panel = std::make_unique<GtkMeetingGuidePanel>([this] { return GTK_WINDOW(parent_); },
                                                          title, size);
      // The presenter owns the panel; this pointer is good only as long as `presenter_` lives.
      panel_ = panel.get();
      return panel;
    };
    presenter_ = std::make_unique<MeetingGuidePresenter>(
        std::move(environment), resources_.path(), UISize{1000, 680},
        [this](bool completed) { exits_.push_back(completed); });
    presenter_->load();
    presenter_->panel().present();
  }

  void readyGuide() {
    makePresenter();
    // An error ends the wait as well, so a page that fails to load is reported at once with its
    // error text by the next assertion instead of after 30 seconds.
    ASSERT_TRUE(waitUntil([this] {
      return !presenter_->awaitingReadyForTesting() || !panel_->errorTextForTesting().empty();
    })) << "the guide never reported ready";
    ASSERT_EQ(panel_->errorTextForTesting(), "");
    ASSERT_NE(presenter_->webForTesting(), nullptr);
  }

  // Needs a live view, so it must not be called once an error has retired it. Results come back as
  // text: scripts here wrap booleans in String() and lists in JSON.stringify(), and those run for
  // their effect end in a literal such as 'clicked'.
  std::string mainWorld(const std::string& script) {
    return evaluateInMainWorldForTesting(
        *static_cast<WebKitGtkWebView*>(presenter_->webForTesting()), script);
  }

  // A pointer click through the X server on the page's element `id`.
  void clickElement(const std::string& id) {
    // Takes the centre of the element in viewport coordinates: with left 100 and width 80 the x is
    // 140. The pointer hits whatever is on screen at that point, so the element has to be visible
    // and uncovered.
    const json box = json::parse(mainWorld(
        "(() => { const r = document.getElementById('" + id +
        "').getBoundingClientRect(); return JSON.stringify([r.left + r.width / 2, r.top + "
        "r.height / 2]); })()"));
    GtkWidget* widget = static_cast<WebKitGtkWebView*>(presenter_->webForTesting())->widget();
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    clickScreenForTesting(x + allocation.x + static_cast<int>(box[0].get<double>()),
                          y + allocation.y + static_cast<int>(box[1].get<double>()));
  }

  std::string stepCount() {
    return mainWorld("document.getElementById('guide-count').textContent");
  }

  files::TemporaryDirectoryForTesting resources_;
  GLibExecutor executor_;
  VirtualTimersExecutor virtualTimers_{executor_};
  // The real loop unless a test points it at `virtualTimers_`.
  Executor* presenterExecutor_ = &executor_;
  WebKitGtkWebViewFactory factory_;
  GtkWidget* parent_ = nullptr;
  GtkMeetingGuidePanel* panel_ = nullptr;
  std::vector<bool> exits_;
  // Declared last, so even without the reset in TearDown() it would be destroyed before the
  // factory and the executors it points to.
  std::unique_ptr<MeetingGuidePresenter> presenter_;
};

TEST_F(MeetingGuidePresenterDesktopTest, ThePageSeesTheAssembledPanesAndReportsReady) {
  readyGuide();
  EXPECT_EQ(presenter_->webForTesting()->currentURL(), kIndex);
  EXPECT_EQ(mainWorld("document.documentElement.dataset.guideState"), "ready");
  EXPECT_EQ(json::parse(mainWorld("JSON.stringify(Object.keys(window.zunkaMeetingGuidePanes))")),
            json::parse(R"(["shell","editor","transcript","chat"])"));
  // Every placeholder was filled; the closing tag inside the script was
  // neutralised, so the sample's own script ran to its end and drew.
  EXPECT_EQ(mainWorld("Object.values(window.zunkaMeetingGuidePanes)"
                      ".some(p => p.includes('{{')) ? 'left' : 'none'"),
            "none");
  // Two layers of escaping: the four backslashes are two in the script source and one in the
  // string searched for, so the pane must contain the closing tag with a single backslash before
  // its slash.
  EXPECT_EQ(mainWorld("String(window.zunkaMeetingGuidePanes.transcript.includes('<\\\\/Script>'))"),
            "true");
  // An HTML parser ends a script element at a closing tag in any letter case, so one raw tag left
  // in the pane would cut the sample's script short.
  EXPECT_EQ(mainWorld("String(window.zunkaMeetingGuidePanes.transcript.includes('</Script>'))"),
            "false");
  // The samples run in sandboxed inline frames, in the panes' order.
  EXPECT_EQ(json::parse(mainWorld(
                "JSON.stringify(Array.from(document.querySelectorAll('iframe'), "
                "f => [f.dataset.pane, f.getAttribute('sandbox'), f.srcdoc.length > 0]))")),
            json::parse(R"([["shell","allow-scripts",true],["editor","allow-scripts",true],
                            ["transcript","allow-scripts",true],["chat","allow-scripts",true]])"));
  EXPECT_EQ(mainWorld("document.getElementById('guide-title').textContent"), "ノートを作る");

  // Empty until the callback has run, which keeps "not finished yet" apart from "finished and
  // failed".
  std::optional<bool> written;
  std::filesystem::path png =
      std::filesystem::path(NORVALE_MEETINGGUIDE_TEST_OUTPUT_DIR) / "meeting-guide.png";
  std::filesystem::create_directories(png.parent_path());
  // Gives the samples time to draw before the picture is taken.
  iterateDefaultContextFor(300ms);
  presenter_->webForTesting()->writeSnapshotPNG(
      png, [&written](bool ok, const std::string&) { written = ok; });
  ASSERT_TRUE(waitUntil([&written] { return written.has_value(); }));
  EXPECT_TRUE(*written);
  std::printf("meeting guide: %s\n", png.c_str());
  // Reporting ready is no exit: onExit has not been called.
  EXPECT_TRUE(exits_.empty());
}

TEST_F(MeetingGuidePresenterDesktopTest, RealClicksWalkTheTourAndFinishIt) {
  readyGuide();
  iterateDefaultContextFor(300ms);
  ASSERT_EQ(stepCount(), "1 / 5");
  // Each click waits for the counter to change before the next one, because the page handles
  // clicks in its own time and all four go to the same button.
  for (const char* next : {"2 / 5", "3 / 5", "4 / 5", "5 / 5"}) {
    clickElement("guide-next");
    ASSERT_TRUE(waitUntil([&] { return stepCount() == next; }, 5s)) << next;
  }
  // The sample measured the step's element and the ring lies over it.
  ASSERT_TRUE(waitUntil(
      [&] {
        return mainWorld(
                   "(() => { const ring = document.querySelector('.guide-spotlight');"
                   " return String(!!ring && !ring.hidden && ring.getBoundingClientRect().width > "
                   "0); })()") == "true";
      },
      5s));
  clickElement("guide-back");
  ASSERT_TRUE(waitUntil([&] { return stepCount() == "4 / 5"; }, 5s));
  clickElement("guide-next");
  ASSERT_TRUE(waitUntil([&] { return stepCount() == "5 / 5"; }, 5s));
  EXPECT_EQ(mainWorld("document.getElementById('guide-title').textContent"), "ノートに質問");

  // A script's click is no user's: it finishes nothing.
  mainWorld("document.getElementById('guide-finish').click(); 'clicked'");
  // There is no event for "nothing happened", so the loop runs for a while to let a wrong finish
  // arrive before the check.
  iterateDefaultContextFor(300ms);
  EXPECT_TRUE(exits_.empty());
  clickElement("guide-finish");
  ASSERT_TRUE(waitUntil([this] { return !exits_.empty(); }, 5s));
  // Exactly one entry: the pointer click finished the tour, and the scripted click before it left
  // no late second one.
  EXPECT_EQ(exits_, std::vector<bool>{true});
}

TEST_F(MeetingGuidePresenterDesktopTest, NeitherThePagesWorldNorASampleFrameReachesTheHandler) {
  readyGuide();
  // The && chain stops at the first missing link, so the check holds whether the whole `webkit`
  // object is absent or just this handler.
  EXPECT_EQ(mainWorld("typeof (window.webkit && window.webkit.messageHandlers && "
                      "window.webkit.messageHandlers.meetingGuide)"),
            "undefined");

  // A sandboxed frame tries every way out: the handler, the forwarder's
  // signal on the top document, and a failure report to the guide.
  const std::string probe = R"JS(
    (() => {
      const frame = document.createElement("iframe");
      frame.setAttribute("sandbox", "allow-scripts");
      frame.srcdoc = "<script>" +
        "try { window.webkit.messageHandlers.meetingGuide.postMessage('finish'); } catch (e) {}" +
        "try { const d = parent.document; d.documentElement.setAttribute('data-zunka-guide-message', 'finish');" +
        "  d.dispatchEvent(new Event('zunka-meeting-guide')); } catch (e) {}" +
        "try { document.documentElement.setAttribute('data-zunka-guide-message', 'finish');" +
        "  document.dispatchEvent(new Event('zunka-meeting-guide')); } catch (e) {}" +
        "parent.postMessage({kind: 'zunka-guide-pane-failed'}, '*');" +
        "parent.postMessage('probe-done', '*');<\/script>";
      window.addEventListener("message", (event) => {
        if (event.data === "probe-done") document.documentElement.dataset.probe = "done";
      });
      document.body.append(frame);
      return "started";
    })())JS";
  // Each attempt in the probe that can throw has its own try, so one blocked way does not keep the
  // frame from trying the next.
  ASSERT_EQ(mainWorld(probe), "started");
  // "probe-done" is the last thing the frame posts, so once it arrives every attempt has been
  // made.
  ASSERT_TRUE(
      waitUntil([this] { return mainWorld("document.documentElement.dataset.probe") == "done"; }));
  // Extra time for effects that would reach the presenter only after the probe's own message.
  iterateDefaultContextFor(500ms);
  EXPECT_TRUE(exits_.empty()) << "a sample frame finished the guide";
  EXPECT_EQ(panel_->errorTextForTesting(), "") << "a sample frame ended the guide";
  EXPECT_EQ(mainWorld("document.documentElement.dataset.guideState"), "ready");

  // The page's own signal goes through: the probe above was not blind.
  mainWorld(
      "document.documentElement.setAttribute('data-zunka-guide-message', 'finish');"
      "document.dispatchEvent(new Event('zunka-meeting-guide')); 'sent'");
  // The top document is shared between the page's world and the forwarder's, so the attribute and
  // the event set by page script reach the forwarder, which posts "finish", and the presenter
  // calls onExit(true).
  ASSERT_TRUE(waitUntil([this] { return !exits_.empty(); }, 5s));
  EXPECT_EQ(exits_, std::vector<bool>{true});
}

TEST_F(MeetingGuidePresenterDesktopTest, NavigationToAnotherPackagedFileIsCancelled) {
  readyGuide();
  // The scheme does serve guide.js, so it is the navigation policy and not a missing resource that
  // keeps the view on the index.
  mainWorld("location.href = 'norvale-jp-guide://bundle/MeetingGuide/guide.js'; 'asked'");
  iterateDefaultContextFor(800ms);
  EXPECT_EQ(presenter_->webForTesting()->currentURL(), kIndex);
  EXPECT_EQ(mainWorld("document.documentElement.dataset.guideState"), "ready");
  mainWorld("location.href = 'norvale-jp-guide://bundle/Shell/shell.js'; 'asked'");
  iterateDefaultContextFor(800ms);
  EXPECT_EQ(presenter_->webForTesting()->currentURL(), kIndex);
  // Even the index, which the main frame may load, cannot be opened in a second window.
  EXPECT_EQ(mainWorld("String(window.open('" + std::string(kIndex) + "') === null)"), "true");
}

TEST_F(MeetingGuidePresenterDesktopTest, NoReadyIn12SecondsShowsTheErrorAndReloadRebuilds) {
  const std::filesystem::path guide = resources_.path() / "MeetingGuide" / "guide.js";
  const std::filesystem::path kept = resources_.path() / "guide.js.kept";
  // The real script is moved aside and a file with nothing but a comment takes its name. Assembly
  // still finds every file and the page loads, but nothing in it reports ready.
  std::filesystem::rename(guide, kept);
  append(guide, "// This page never reports.\n");
  presenterExecutor_ = &virtualTimers_;
  makePresenter();
  // The page has loaded completely before time moves, so the later error can only come from the
  // missing report and not from a slow load.
  ASSERT_TRUE(waitUntil([this] { return mainWorld("document.readyState") == "complete"; }));
  virtualTimers_.advance(12s - 1ms);
  // advance() only posts due jobs; the loop has to run before a timer that fired too early could
  // show its error.
  iterateDefaultContextFor(300ms);
  EXPECT_EQ(panel_->errorTextForTesting(), "") << "the error came before the twelfth second";
  ASSERT_NE(presenter_->webForTesting(), nullptr);
  virtualTimers_.advance(1ms);
  ASSERT_TRUE(waitUntil([this] { return !panel_->errorTextForTesting().empty(); }, 5s));
  EXPECT_EQ(panel_->errorTextForTesting(),
            "操作画面の準備が完了しませんでした。 "
            "再読み込みするか、ガイドを閉じてください。（GUIDE_READY_TIMEOUT）");
  EXPECT_EQ(presenter_->webForTesting(), nullptr);

  // The real script goes back before the reload, because load() reads the files anew each time.
  std::filesystem::remove(guide);
  std::filesystem::rename(kept, guide);
  GtkWidget* reload = nullptr;
  // A std::function and not a plain lambda, because the search calls itself by name. It goes depth
  // first and returns the first widget with the wanted name, or null.
  std::function<GtkWidget*(GtkWidget*)> find = [&](GtkWidget* root) -> GtkWidget* {
    if (const char* name = gtk_widget_get_name(root);
        name && std::string(name) == "zunka.guide.reload")
      return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* item = children; item && !found; item = item->next)
      found = find(GTK_WIDGET(item->data));
    // The list returned by GTK belongs to the caller, the widgets in it do not, so only the list
    // is freed.
    g_list_free(children);
    return found;
  };
  reload = find(GTK_WIDGET(panel_->window()));
  ASSERT_NE(reload, nullptr);
  // Emits the signal synchronously, so load() has already run when the next line expects a new
  // view.
  gtk_button_clicked(GTK_BUTTON(reload));
  ASSERT_NE(presenter_->webForTesting(), nullptr);
  // The virtual clock stands still from here, so the new watchdog cannot come due; only "ready" or
  // another error ends the wait, and the next check rules out the error.
  ASSERT_TRUE(waitUntil([this] { return !presenter_->awaitingReadyForTesting(); }));
  EXPECT_EQ(panel_->errorTextForTesting(), "");
  EXPECT_EQ(mainWorld("document.documentElement.dataset.guideState"), "ready");
  EXPECT_TRUE(exits_.empty());
}

}  // namespace
}  // namespace norvale
