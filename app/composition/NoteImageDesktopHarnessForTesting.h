#pragma once

#include "app/composition/AppDesktopHarnessForTesting.h"

// What the note image desktop tests share: an image on the desktop
// clipboard, the program on the double's fixture note with a private data
// folder, and a file dragged from another application. Test-only;
// header-only; for the desktop test program that defines
// NORVALE_DRAG_SOURCE_FOR_TESTING.

namespace norvale::desktop {

// Owns the desktop clipboard with one PNG from a GTK loop of its own: the
// test's thread waits on the program without running one, and the program
// asks the owner for the bytes while the test waits.
class ClipboardImageOwner {
 public:
  explicit ClipboardImageOwner(std::vector<std::uint8_t> png, std::string type = "image/png")
      : png_(std::move(png)), type_(std::move(type)) {
    thread_ = std::thread([this] { run(); });
  }
  ~ClipboardImageOwner() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }

  bool waitOwned() {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, 10s, [this] { return owned_.has_value(); }) && *owned_;
  }
  int served() const { return served_; }

 private:
  void run() {
    bool owned = false;
    if (gtk_init_check(nullptr, nullptr)) {
      const GtkTargetEntry target{const_cast<gchar*>(type_.c_str()), 0, 0};
      owned = gtk_clipboard_set_with_data(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &target, 1,
          [](GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
            auto* self = static_cast<ClipboardImageOwner*>(user);
            ++self->served_;
            gtk_selection_data_set(data, gdk_atom_intern(self->type_.c_str(), FALSE), 8,
                                   self->png_.data(), static_cast<gint>(self->png_.size()));
          },
          nullptr, this);
    }
    {
      std::lock_guard lock(mutex_);
      owned_ = owned;
    }
    ready_.notify_all();
    if (owned) {
      // GTK's selection events come through the global default context,
      // which nothing else in the test runs.
      loop_ = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      // Gone, it must not stay the owner: a later read in this process
      // would call back into it.
      gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      gdk_display_flush(gdk_display_get_default());
    }
  }

  std::vector<std::uint8_t> png_;
  std::string type_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<bool> owned_;
  std::atomic<GMainLoop*> loop_{nullptr};
  std::atomic<int> served_{0};
};

// The image the paste tests put on the clipboard.
inline std::vector<std::uint8_t> pastedPNG() {
  return image_testing::png(64, 48, [](std::uint32_t x, std::uint32_t y, std::uint8_t* rgba) {
    rgba[0] = static_cast<std::uint8_t>(x * 4);
    rgba[1] = static_cast<std::uint8_t>(y * 5);
    rgba[2] = 0x80;
    rgba[3] = 0xFF;
  });
}

// The program on the double's fixture note, the note open and applied in
// the editor, its data folder private in the build tree.
class ImagePasteRun {
 public:
  // `launch` adds to (or replaces) the program's environment.
  explicit ImagePasteRun(const std::string& name, std::map<std::string, std::string> launch = {})
      : double_(kProductionPort),
        stores_(servicedouble::installAllRoutes(double_.service())),
        data_(staging_testing::privateTestBase(outputDir()) / (name + "-data")) {
    seedFixtureAccount(stores_);
    // Staging refuses a data folder below a world-writable one such as /tmp:
    // outside the build tree when a clone lies there.
    fs::remove_all(data_);
    fs::create_directories(data_);
    fs::permissions(data_, fs::perms::owner_all);
    launch_ = fixtureLaunch(double_.baseURL());
    launch_["XDG_DATA_HOME"] = data_.string();
    for (auto& [key, value] : launch) launch_[key] = std::move(value);
    app_.emplace(launch_, name);
  }

  // A new program over the same data folder and double, the old one gone.
  void restart(const std::string& name) {
    app_.reset();
    app_.emplace(launch_, name);
  }

  bool openNote() {
    return app_->waitRevealed() &&
           app_->waitFor([&](const json&) { return app_->ask("OpenNote", meeting); }) &&
           app_->waitFor([&](const json& r) {
             return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
           });
  }

  // Types into the editor and waits for the save of it, so the editor is
  // idle and knows the typing.
  bool typeAndSave(const std::string& text) {
    const std::size_t before = notePatches(double_.service(), meeting).size();
    if (!app_->ask("EditorType", text)) return false;
    return app_
        ->waitFor([&](const json& r) {
          return r["noteEditorFocused"] == true && r["projected"]["status"] == "保存済み" &&
                 notePatches(double_.service(), meeting).size() > before;
        })
        .has_value();
  }

  // Waits for a save inserting an IMAGE block to come back, the editor
  // holding nothing unsaved; the block. The double logs a request as it
  // arrives, so only a report read after the PATCH was seen tells that its
  // save ended (a quit during a save waits for it).
  std::optional<json> savedImageBlock() {
    std::optional<json> inserted;
    auto saved = app_->waitFor([&](const json& r) {
      if (inserted) return r["projected"]["status"] == "保存済み" && r["noteEditorDraft"] == false;
      for (const json& patch : notePatches(double_.service(), meeting)) {
        if (!patch["block_operations"].is_array()) continue;
        for (const json& operation : patch["block_operations"])
          if (operation.value("action", "") == "INSERT" && operation.contains("block") &&
              operation["block"].is_object() && operation["block"].value("kind", "") == "IMAGE")
            inserted = operation["block"];
      }
      return false;
    });
    if (!saved) {
      for (const auto& request : double_.service().requests())
        if (request.path.find("/notes/RAW") == std::string::npos || request.method != "GET")
          std::cout << request.method << " " << request.path << " " << request.body.substr(0, 300)
                    << std::endl;
    }
    return saved ? inserted : std::nullopt;
  }

  // The image commands the program admitted (each asks the service which
  // note the image belongs to first) and the ones it refused.
  std::size_t admittedCommands() {
    std::size_t count = 0;
    for (const auto& request : double_.service().requests())
      if (request.method == "GET" &&
          request.path == "/v1/meetings/" + meeting + "/raw-note-image-context")
        ++count;
    return count;
  }
  std::size_t refusedCommands() {
    const std::string output = readFile(app_->output());
    std::size_t count = 0;
    for (std::size_t at = output.find("image command refused"); at != std::string::npos;
         at = output.find("image command refused", at + 1))
      ++count;
    return count;
  }

  // One AVAILABLE attachment holding `png`, named by `block`.
  void expectOneAttachment(const std::vector<std::uint8_t>& png, const json& block) {
    const auto ledger = stores_.attachments->attachments();
    ASSERT_EQ(ledger.size(), 1u);
    const auto& attachment = ledger.begin()->second;
    EXPECT_EQ(attachment.state, "AVAILABLE");
    EXPECT_EQ(attachment.content, std::string(png.begin(), png.end()));
    EXPECT_EQ(block["image_attachment_id"], attachment.id);
  }

  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores_;
  fs::path data_;
  std::map<std::string, std::string> launch_;
  std::optional<App> app_;
};

// A photo stored on its side (EXIF orientation 6), 200 x 100, red on its
// left half and blue on its right: shown upright it is 100 x 200, red on
// top.
inline std::vector<std::uint8_t> rotatedPhoto() {
  return image_testing::jpeg(200, 100,
                             [](std::uint32_t x, std::uint32_t, std::uint8_t* rgba) {
                               rgba[0] = x < 100 ? 255 : 0;
                               rgba[1] = 0;
                               rgba[2] = x < 100 ? 0 : 255;
                               rgba[3] = 255;
                             },
                             {6});
}

// Pointer input through the X server's own (XTest), as another
// application's drag arrives: moves, then presses or lets go of button 1.
inline void pointerTo(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(60ms);
}

inline void pointerButton(Display* display, bool down) {
  XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(60ms);
}

// An image file dragged from another application: the drag source is a
// window at (0, 0) of its own; the pointer (XTest) presses there, moves onto
// the middle of the program's window and hovers, and drop() lets go. The
// source ends with this object.
class FileDrag {
 public:
  FileDrag(const std::vector<std::uint8_t>& bytes, const std::string& name)
      : file_(outputDir() / name) {
    std::ofstream out(file_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  ~FileDrag() {
    if (display_ != nullptr) {
      pointerButton(display_, false);
      XCloseDisplay(display_);
    }
    if (pid_ == 0) return;
    close(in_);  // the source ends when its input closes
    close(out_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  FileDrag(const FileDrag&) = delete;
  FileDrag& operator=(const FileDrag&) = delete;

  // Presses on the source and hovers over the middle of the note.
  bool hoverOverTheNote() {
    const GCharPtr uri = GCharPtr::adopt(g_filename_to_uri(file_.c_str(), nullptr, nullptr));
    if (!uri) return false;
    const std::optional<std::array<int, 4>> window = waitForScreenWindow("Zunka", 10s);
    if (!window) return false;
    // Over the note, left of its middle, where the note says what a drop
    // would do (the drag's own icon would cover it), clear of the source's
    // window.
    const int targetX = (*window)[0] + (*window)[2] / 4;
    const int targetY = (*window)[1] + (*window)[3] / 2;
    if (targetX <= 260 && targetY <= 260) return false;
    const char* argv[] = {NORVALE_DRAG_SOURCE_FOR_TESTING, uri.get(), "0", "0", "copy", nullptr};
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, &in_, &out_,
                                  nullptr, nullptr))
      return false;
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    if (!said("ready")) return false;
    std::this_thread::sleep_for(200ms);
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    pointerTo(display_, 100, 100);
    pointerButton(display_, true);
    for (int step = 1; step <= 16; ++step)
      pointerTo(display_, 100 + (targetX - 100) * step / 16, 100 + (targetY - 100) * step / 16);
    pointerTo(display_, targetX + 1, targetY + 1);
    pointerTo(display_, targetX, targetY);
    std::this_thread::sleep_for(300ms);
    return true;
  }

  // Lets go; true once the source says the drag ended.
  bool drop() {
    if (display_ == nullptr) return false;
    pointerButton(display_, false);
    XCloseDisplay(display_);
    display_ = nullptr;
    return said("finished");
  }

 private:
  bool said(const char* word) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char buffer[256];
    while (said_.find(word) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n > 0)
        said_.append(buffer, static_cast<std::size_t>(n));
      else
        std::this_thread::sleep_for(20ms);
    }
    return said_.find(word) != std::string::npos;
  }

  fs::path file_;
  GPid pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  std::string said_;
  Display* display_ = nullptr;
};

}  // namespace norvale::desktop
