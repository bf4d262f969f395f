// The application's entry: takes the fixture tokens out of the process
// environment before anything else runs, then runs the GtkApplication
// "jp.quorel.foundation". Its start-up builds the services and the
// delegate; the first activation launches, every later one (a second launch
// of the program) is a reopen. The menu's quit, Ctrl+Q and SIGINT/SIGTERM
// all ask the termination guard; the loop ends only through its teardown,
// and the program then returns 0.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppTimers.h"
#include "app/composition/GLibLogSink.h"
#include "app/composition/LinuxAppServices.h"
#include "app/lifecycle/EnvironmentScrubber.h"
#include "app/lifecycle/LaunchInputs.h"
#include "app/lifecycle/TerminationController.h"
#include "base/bridge/SlotReuseCheck.h"
#include "base/files/LaunchEnvironment.h"
#include "base/log/Log.h"
#include "platform/glib/GLibMainLoopActivity.h"
#include "platform/gtk/GtkApplicationHost.h"
#include "platform/preferences/UserDefaults.h"

#if defined(NORVALE_TESTING_CONTROL)
#include "app/testing-control/AppTestingControl.h"
#endif
#if defined(NORVALE_HEADLESS_NOTE_EDITOR)
#include "app/headless/HeadlessNoteEditorHost.h"
#endif

namespace {

constexpr char kApplicationID[] = "jp.quorel.foundation";
constexpr norvale::log::Domain kDomain = norvale::log::Domain::app;

// The whole environment as it is now, with the scrubbed tokens put back in
// (they live only here from now on). Read once, before any thread starts.
norvale::LaunchEnvironment captureEnvironment(std::map<std::string, std::string> tokens) {
  std::map<std::string, std::string, std::less<>> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  for (auto& [name, value] : tokens) variables[name] = std::move(value);
  return norvale::launchEnvironmentFrom(std::move(variables));
}

// One run of the application: the services and the delegate made in the
// start-up, the launch and reopens, the signals.
class Application {
 public:
  Application(norvale::LaunchEnvironment environment, std::vector<std::string> arguments)
      : environment_(std::move(environment)), arguments_(std::move(arguments)) {
    host_.onStartup = [this] { startUp(); };
    host_.onActivate = [this] { activate(); };
    host_.onSignal = [this](int) { signal(); };
  }

  ~Application() {
    // The delegate goes first (its shell host and panes with it), then what
    // watched it and the services it ran on.
    delegate_.reset();
#if defined(NORVALE_TESTING_CONTROL)
    testing_.reset();
#endif
    services_.reset();
  }

  // The loop's status, or 1 when the application could not be built.
  int run(const char* program) {
    const int status = host_.run(program);
    return failed_ ? 1 : status;
  }
  // The user chose to relaunch into an installed update.
  bool relaunchRequested() const {
    return relaunch_;
  }

 private:
  void startUp() {
    try {
      build();
    } catch (const std::exception& error) {
      norvale::log::error(kDomain, std::string("the application cannot start: ") + error.what());
      failed_ = true;
      delegate_.reset();
      host_.leaveMainLoop();
    }
  }

  void build() {
    services_ = std::make_unique<norvale::LinuxAppServices>(host_, environment_, arguments_);
    norvale::AppObserver* observer = nullptr;
#if defined(NORVALE_TESTING_CONTROL)
    testing_ = std::make_unique<norvale::AppTestingControl>(*services_);
    observer = testing_.get();
#endif
    norvale::AppServices services = services_->appServices(observer);
    services.relaunchAfterExit = [this](bool relaunch) { relaunch_ = relaunch; };
#if defined(NORVALE_TESTING_CONTROL)
    // A development build can play a signed installation for the keychain
    // self-test's desktop test; release builds have no such switch.
    if (environment_("NORVALE_TESTING_SIGNED_CONTEXT") == std::optional<std::string>("1"))
      services.validSignedLaunchBundle = [] { return true; };
    // How often reused shell slots are built again to check them: "never"
    // to measure what a release build spends, "every" to catch a change a
    // slot's source did not number.
    if (const std::optional<std::string> check = environment_("NORVALE_TESTING_SLOT_REUSE_CHECK"))
      if (const std::optional<norvale::SlotReuseCheck> named = norvale::slotReuseCheckNamed(*check))
        norvale::setSlotReuseCheck(*named);
#endif
#if defined(NORVALE_HEADLESS_NOTE_EDITOR)
    norvale::installHeadlessNoteEditor(services);
#endif
    delegate_ = std::make_unique<norvale::AppDelegate>(std::move(services));
    loopActivity_ = std::make_unique<norvale::GLibMainLoopActivity>(services_->executor());
    delegate_->timers().setMainLoopActivity(loopActivity_.get());
#if defined(NORVALE_TESTING_CONTROL)
    testing_->attach(*delegate_);
#endif
  }

  void activate() {
    if (!delegate_) return;
    if (!launched_) {
      launched_ = true;
      delegate_->applicationDidFinishLaunching();
    } else {
      delegate_->applicationShouldHandleReopen();
    }
  }

  void signal() {
    // Before the delegate exists there is nothing to ask: leave at once.
    if (!delegate_) {
      host_.leaveMainLoop();
      return;
    }
    delegate_->termination().signalReceived();
  }

  norvale::LaunchEnvironment environment_;
  std::vector<std::string> arguments_;
  norvale::GtkApplicationHost host_{kApplicationID};
  std::unique_ptr<norvale::LinuxAppServices> services_;
#if defined(NORVALE_TESTING_CONTROL)
  std::unique_ptr<norvale::AppTestingControl> testing_;
#endif
  // Watches the loop the delegate's timers run on; outlives the delegate.
  std::unique_ptr<norvale::GLibMainLoopActivity> loopActivity_;
  std::unique_ptr<norvale::AppDelegate> delegate_;
  bool launched_ = false;
  bool failed_ = false;
  bool relaunch_ = false;
};

// The executable this process was started from, read before anything could
// replace it (afterwards the link names a deleted file); none when unknown.
std::optional<std::string> startedExecutable() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path.string();
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, before GLib, GTK or D-Bus start a thread: the token
  // variables leave the environment (and /proc/<pid>/environ, and every
  // child process's environment) for good.
  const std::string_view tokenNames[] = {norvale::kAccessTokenVariable,
                                         norvale::kRefreshTokenVariable};
  norvale::LaunchEnvironment environment =
      captureEnvironment(norvale::scrubProcessEnvironment(tokenNames));
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::optional<std::string> executable = startedExecutable();

  norvale::installGLibLogSink();
  bool relaunch = false;
  try {
    Application application(std::move(environment), std::move(arguments));
    const int status = application.run(argc > 0 ? argv[0] : "norvale-jp");
    relaunch = status == 0 && application.relaunchRequested();
    if (!relaunch) return status;
  } catch (const std::exception& error) {
    norvale::log::error(kDomain, std::string("the application stopped: ") + error.what());
    return 1;
  }
  // Everything of this run is gone (the loop, its windows, the single
  // instance's bus name): the installed build starts in this process. The
  // token variables were taken out above and are not handed on.
  if (relaunch && executable) {
    norvale::log::info(kDomain, "relaunching into the installed build");
    execv(executable->c_str(), argv);
    norvale::log::error(kDomain, std::string("the relaunch failed: ") + std::strerror(errno));
  }
  return 0;
}
