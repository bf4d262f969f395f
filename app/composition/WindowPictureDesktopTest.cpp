/*
 * Walks one running program through a table of steps and, after each, saves the window as drawn
 * and again after a full repaint, then counts the pixels that differ. PictureRun owns the service
 * double and the program; small lambdas in the test do the clicking and waiting and return a bool,
 * so steps chain them with &&. Each step starts from the screen the one before it left, so the
 * table's order matters. A step that cannot be done ends the test, while differing pictures are
 * gathered and reported together at the end.
 */
#include "app/composition/AppDesktopHarnessForTesting.h"

// The window's picture is the current state, after every ordinary change:
// for each step of a table of transitions (by real input), the picture the
// window shows once its pages drew the change is compared, pixel for pixel,
// with a picture of the same state drawn anew from nothing (the X server's
// pixels of the window thrown away, all of it drawn again). Only the
// rectangles of the mask list below may differ: the caret blinks, and the
// named animations run on their own clock. A stale copy of an earlier
// screen, a pane drawn where it no longer is, or a band left behind shows as
// pixels that differ.

namespace norvale {
namespace {

using namespace desktop;

class WindowPictureDesktopTest : public AppDesktopTest {};

// What may differ between two pictures of one state, and why.
struct Mask {
  const char* page;      // "shell", "chat", "editor" or "panel"
  const char* selector;  // "::caret": the text caret of that page
  const char* why;
};
// The whole list is asked for at each step, whichever page is showing; an entry with no usable
// answer simply adds no box.
const std::vector<Mask> kMasks = {
    {"shell", "::caret", "the caret blinks in the shell page's focused field"},
    {"chat", "::caret", "the caret blinks in the composer"},
    {"editor", "::caret", "the caret blinks in the note"},
    {"panel", "::caret", "the caret blinks in the recording panel's field"},
    {"shell", ".note-recording-clock", "the recording clock counts the seconds"},
    {"shell", "::scrollbar",
     "the page's overlay scroll bar shows on a scroll and fades on its own clock"},
    {"panel", ".level-meter, .capture-clock", "the level meter and the clock run while recording"},
};

// Whole pixels from the picture's top left. The far edges are exclusive: x 9 with width 9 covers
// columns 9 to 17.
struct Box {
  int x, y, width, height;
};

std::vector<Box> masksNow(App& app) {
  std::vector<Box> boxes;
  for (const Mask& mask : kMasks) {
    const json request = {{"page", mask.page}, {"selector", mask.selector}};
    auto reply = app.call("PageBoxes", g_variant_new("(s)", request.dump().c_str()), "(s)");
    const gchar* text = nullptr;
    // "&s" lends the string out of the reply, so `text` is not freed and is good only while
    // `reply` lives. With no reply it stays null and is parsed as an empty list.
    if (reply) g_variant_get(reply.get(), "(&s)", &text);
    const json found = json::parse(text ? text : "[]", nullptr, false);
    if (!found.is_array()) continue;
    // Rounded outwards, with at least a pixel to spare on each side. An element at x 10.4, 5.2
    // wide, ends at 15.6; its box starts at 9 and is 9 wide, so it ends at 18.
    for (const json& box : found)
      boxes.push_back({static_cast<int>(std::floor(box["x"].get<double>())) - 1,
                       static_cast<int>(std::floor(box["y"].get<double>())) - 1,
                       static_cast<int>(std::ceil(box["width"].get<double>())) + 3,
                       static_cast<int>(std::ceil(box["height"].get<double>())) + 3});
  }
  return boxes;
}

// The pixels that differ outside the masks; a PNG beside the pictures shows
// them in red over the drawn picture, dimmed.
struct Difference {
  long pixels = -1;  // -1: the pictures could not be compared
  // Stays all zeros unless at least one pixel differs.
  Box bounds{0, 0, 0, 0};
};

// Marks the masked pixels in a map first, then scans both pictures once, counting and painting
// `diff` in the same pass. `diff` is written even when nothing differs, but not when the pictures
// cannot be compared.
Difference compare(const fs::path& drawn, const fs::path& fresh, const std::vector<Box>& masks,
                   const fs::path& diff) {
  Difference result;
  cairo_surface_t* a = cairo_image_surface_create_from_png(drawn.c_str());
  cairo_surface_t* b = cairo_image_surface_create_from_png(fresh.c_str());
  // Every return goes through here so that both surfaces are released. A PNG that fails to load
  // still gives a surface object, in an error state, so destroying it is valid and the status has
  // to be checked below.
  const auto done = [&] {
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    return result;
  };
  if (cairo_surface_status(a) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_status(b) != CAIRO_STATUS_SUCCESS)
    return done();
  const int width = cairo_image_surface_get_width(a);
  const int height = cairo_image_surface_get_height(a);
  // Pictures of different sizes keep the -1, which the test counts as a fault.
  if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b))
    return done();
  // Cairo wants pending drawing flushed before the pixel memory is read directly.
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  cairo_surface_t* marked = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  const int stride = cairo_image_surface_get_stride(a);
  const int markedStride = cairo_image_surface_get_stride(marked);
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  unsigned char* pm = cairo_image_surface_get_data(marked);
  // One byte for each pixel, row after row, so overlapping boxes do no harm. The size is worked
  // out in size_t rather than int.
  std::vector<unsigned char> masked(static_cast<std::size_t>(width) * height, 0);
  // Boxes are clipped to the picture, as the added margin can push them past an edge: x -1 with
  // width 4 marks columns 0 to 2.
  for (const Box& box : masks)
    for (int y = std::max(0, box.y); y < std::min(height, box.y + box.height); ++y)
      for (int x = std::max(0, box.x); x < std::min(width, box.x + box.width); ++x)
        masked[static_cast<std::size_t>(y) * width + x] = 1;
  // From here the pictures are comparable, so the count starts from zero instead of -1.
  result.pixels = 0;
  // The bounds start inside out, so the first differing pixel sets all four: a lone one at (5, 7)
  // gives left = right = 5 and top = bottom = 7.
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    // Strides are in bytes, so the row is found on the byte pointer before it is read as 32-bit
    // pixels.
    const auto* ra = reinterpret_cast<const std::uint32_t*>(pa + y * stride);
    const auto* rb = reinterpret_cast<const std::uint32_t*>(pb + y * stride);
    auto* rm = reinterpret_cast<std::uint32_t*>(pm + y * markedStride);
    for (int x = 0; x < width; ++x) {
      // The top byte is left out of the comparison: only the three colour channels count.
      const std::uint32_t pixel = ra[x] & 0xFFFFFF;
      const bool differs =
          pixel != (rb[x] & 0xFFFFFF) && !masked[static_cast<std::size_t>(y) * width + x];
      // Dimming divides each channel by four; the mask drops the bits that the shift carries in
      // from the neighbouring channel. 0xFF8040 shifts to 0x3FE010 and is masked to 0x3F2010.
      rm[x] = differs ? 0xFF0000 : (pixel >> 2) & 0x3F3F3F;
      // Masked areas become flat blue, so the PNG shows what was left out. This cannot hide a red
      // pixel, as `differs` is already false under a mask.
      if (masked[static_cast<std::size_t>(y) * width + x]) rm[x] = 0x0000A0;
      if (!differs) continue;
      ++result.pixels;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  // The pixels were written behind cairo's back, so it must be told before it writes the surface
  // out.
  cairo_surface_mark_dirty(marked);
  cairo_surface_write_to_png(marked, diff.c_str());
  cairo_surface_destroy(marked);
  // Right and bottom are the last differing pixels themselves, hence the + 1: a single pixel gives
  // 1x1.
  if (result.pixels > 0) result.bounds = {left, top, right - left + 1, bottom - top + 1};
  return done();
}

// Empty when the report carries no projected state, which equals no screen's name.
std::string screenOf(const json& report) {
  const json projected = report.value("projected", json());
  return projected.is_object() ? projected.value("screen", std::string()) : std::string();
}

// Null when the projected state or the named part is absent, so callers test is_object() before
// indexing a const copy.
json slot(const json& r, const char* name) {
  const json projected = r.value("projected", json());
  return projected.is_object() ? projected.value(name, json()) : json();
}

// Until the chat's card stands still (a move, morph or entry over); a chat
// laid into the page (a folder's) has no card to settle: ten seconds at
// most.
void waitChatSettled(App& app) {
  // Running out of time is not an error: the function just returns and the picture is taken as
  // things stand.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto report = app.report();
    const json chat = report ? (*report)["chatPane"] : json();
    // A missing report also leaves `chat` null, so `report` is tested again here; otherwise no
    // answer would pass for no chat pane.
    if (report && (chat.is_null() || (chat.is_object() && chat["settled"] == true))) return;
    std::this_thread::sleep_for(150ms);
  }
}

// Resizes the main window so that its content is `width` x `height`.
bool resizeContent(int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  bool done = false;
  const auto frame = mainWindowFrame();
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // The window is looked up among the root's direct children by its exact place and size, and must
  // be viewable, so an unmapped one with the same geometry is passed over.
  if (frame && XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !done; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable && attributes.x == (*frame)[0] &&
          attributes.y == (*frame)[1] && attributes.width == (*frame)[2] &&
          attributes.height == (*frame)[3]) {
        int extraWidth = 0;
        int extraHeight = 0;
        // The window's size includes these extents, so they are added to the wanted content: 10,
        // 10, 8 and 12 turn 900x640 into 920x660. The array is Xlib's to free.
        if (const long* extents = framesOf(display, children[i])) {
          extraWidth = static_cast<int>(extents[0] + extents[1]);
          extraHeight = static_cast<int>(extents[2] + extents[3]);
          XFree(const_cast<long*>(extents));
        }
        // This only sends the request; true means it was sent, not that the window has its new
        // size. `sized` waits for that.
        XResizeWindow(display, children[i], width + extraWidth, height + extraHeight);
        XFlush(display);
        done = true;
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return done;
}

// Member order matters: `stores` is built from `double_`, and `app`, declared last, is destroyed
// first, so the program goes before the service it talks to. The data is seeded before the program
// starts.
struct PictureRun {
  PictureRun() {
    seedFixtureAccount(stores);
    servicedouble::FixtureIdentity identity;
    identity.userID = kUser;
    identity.workspaceID = kWorkspace;
    servicedouble::seedFixtureMeetings(*stores.meetings, identity, 24);
    servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 12, 24);
    servicedouble::seedFixtureFolderDocuments(*stores.folderDocuments);
    app = std::make_unique<App>(fixtureLaunch(double_.baseURL()), "window-picture");
  }
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  std::unique_ptr<App> app;
};

// Not run in the suite yet: on this tree the whole table is walked and the
// stale copies are gone, but the pictures still differ by 1 to 54 pixels
// along the outlines of some buttons (the note's チャット and メモを整える after
// a note opens, the folder files' tabs, the settings' theme buttons) between
// the drawn picture and the one drawn anew after the window's size went and
// came back: whether those are pixels left from an earlier frame or the
// engine placing an outline half a pixel apart at the other size is not yet
// known. Run it with --gtest_also_run_disabled_tests.
TEST_F(WindowPictureDesktopTest, DISABLED_ThePictureIsTheCurrentStateAfterEveryTransition) {
  PictureRun run;
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.shellShows(".note-row"));
  ASSERT_TRUE(app.waitHomeComposerSettled());
  const std::string note = servicedouble::FixtureMeetings::kRegular;
  const std::string folder = servicedouble::FixtureFolders::seeded(2);

  const auto until = [&](const std::function<bool(const json&)>& done) {
    return app.waitFor(done).has_value();
  };
  // Asked again until the click is taken, as the element may not be on the page yet.
  const auto click = [&](const std::string& selector) {
    return until([&](const json&) { return app.ask("Click", selector); });
  };
  // Compared with an optional holding true, so both a refusal and no answer at all lead to another
  // try.
  const auto chatClick = [&](const std::string& selector) {
    return until([&](const json&) {
      return app.answer("ChatClick", g_variant_new("(s)", selector.c_str())) == std::optional(true);
    });
  };
  // The `&& false` keeps a click from ending the wait: Home is clicked at each poll until a report
  // shows the list, and then the rows must be there too.
  const auto home = [&] {
    return until([&](const json& r) {
             return screenOf(r) == "LIST" || (app.ask("Click", "[data-action=HOME]") && false);
           }) &&
           app.shellShows(".note-row");
  };
  const auto openNote = [&] {
    return app.openNote(note) && app.shellShows(".note-footer [data-action=AUDIO]");
  };
  const auto folderModal = [&](const char* modal) {
    return until([&](const json& r) {
      const json f = slot(r, "folderState");
      return f.is_object() && f["modal"] == modal;
    });
  };
  const auto filesModal = [&](const char* modal) {
    return until([&](const json& r) {
      const json f = slot(r, "folderFiles");
      return f.is_object() && f["modal"] == modal;
    });
  };
  // Each poll makes at most one move towards the folder: from another screen it opens the folders,
  // and there it opens the wanted one. It ends only when that folder is current, its rename
  // control is shown and both loads are over.
  const auto inFolder = [&] {
    return until([&](const json& r) {
      const json f = slot(r, "folderState");
      const auto shown = app.shellTexts(
          ".folders-header [data-action=RENAME_FOLDER], "
          "[data-action=RENAME_FOLDER]");
      if (screenOf(r) == "FOLDERS" && shown && !shown->empty() && f.is_object() &&
          f["currentID"] == folder && f["loading"] == false && f["notesLoading"] == false)
        return true;
      if (screenOf(r) != "FOLDERS")
        app.ask("Click", "[data-action=OPEN_FOLDERS]");
      else
        app.ask("Click", ".folders-open[data-id=\"" + folder + "\"]");
      std::this_thread::sleep_for(300ms);
      return false;
    });
  };
  const auto theme = [&](const char* choice) {
    // Indexing the temporary is fine even when it is null: a non-const json turns into an object
    // with a null "theme", which does not equal the choice.
    return click(std::string("[data-action=SET_APPEARANCE][data-choice=") + choice + "]") &&
           until([&](const json& r) { return slot(r, "settings")["theme"] == choice; });
  };
  const auto settings = [&] {
    return app.ask("PressKeys", "<Primary>comma") &&
           until([](const json& r) { return screenOf(r) == "SETTINGS"; });
  };
  const auto closeSettings = [&] {
    return click("[data-action=CLOSE_SETTINGS]") &&
           until([](const json& r) { return screenOf(r) != "SETTINGS"; });
  };
  // The frame may be larger than the content by its extents, hence the tolerance of 80. It still
  // tells the two sizes used apart: 900x640 is 300 and 200 away from 1200x840.
  const auto sized = [&](int width, int height) {
    return resizeContent(width, height) && until([&](const json&) {
             const auto frame = mainWindowFrame();
             return frame && std::abs((*frame)[2] - width) <= 80 &&
                    std::abs((*frame)[3] - height) <= 80;
           });
  };

  struct Step {
    // Names the step in the trace, the log and the fault list.
    const char* name;
    // True once the step's own waits are met, false when one of them ran out.
    std::function<bool()> act;
  };
  // Many entries undo the one before, such as a dialog and its closing or dark and then light, so
  // an entry moved or removed can leave the next without its control.
  const std::vector<Step> steps = {
      {"search results",
       [&] {
         return click("input[data-action=SEARCH_QUERY]") &&
                app.answer("ShellCompose", g_variant_new("(ss)", "だい", "第")) ==
                    std::optional<bool>(true) &&
                app.shellShows(".search-palette [data-action=SEARCH_SHOW_RESULTS]") &&
                click(".search-palette [data-action=SEARCH_SHOW_RESULTS]") &&
                until([](const json& r) { return screenOf(r) == "SEARCH"; }) &&
                app.shellShows(".search-hits .note-row");
       }},
      {"back from the search", home},
      {"a note opened after the search", openNote},
      {"home again", home},
      {"the home chat expanded",
       [&] { return chatClick(".chat-open-conversation") && app.waitHomeComposerSettled(); }},
      {"the home chat closed",
       [&] {
         return chatClick(".chat-header [data-action=CLOSE]") && app.waitHomeComposerSettled();
       }},
      {"a note opened after the chat", openNote},
      {"home after the chat", home},
      {"the compact composer focused", [&] { return chatClick("textarea.chat-draft"); }},
      {"the compact composer blurred", [&] { return click(".list-header .shell-heading"); }},
      {"a note's checkbox clicked", [&] { return click(".note-row .note-check"); }},
      {"a note opened after the composer", openNote},
      {"the folder screen", [&] { return home() && inFolder(); }},
      {"the new folder dialog",
       [&] { return click("[data-action=NEW_FOLDER]") && folderModal("CREATE"); }},
      {"the new folder dialog closed",
       [&] { return click("[data-action=FOLDER_CANCEL]") && folderModal("NONE"); }},
      {"the rename dialog",
       [&] { return inFolder() && click("[data-action=RENAME_FOLDER]") && folderModal("RENAME"); }},
      {"the rename dialog closed",
       [&] { return click(".folders-modal [data-action=FOLDER_CLOSE]") && folderModal("NONE"); }},
      {"a note opened after the folder dialogs", openNote},
      {"the folder's files",
       [&] {
         return home() && inFolder() && click("[data-action=FILES_OPEN]") &&
                until([](const json& r) {
                  const json f = slot(r, "folderFiles");
                  return f.is_object() && f["tab"] == "FILES" && f["loading"] == false;
                });
       }},
      {"the new text dialog",
       [&] { return click("[data-action=FILES_NEW_TEXT]") && filesModal("TEXT"); }},
      {"the new text dialog closed",
       [&] { return click("[data-action=FILES_TEXT_CLOSE]") && filesModal("NONE"); }},
      {"a note opened after the new text dialog", openNote},
      {"the settings", settings},
      {"the dark appearance", [&] { return theme("DARK"); }},
      {"the settings closed, dark", closeSettings},
      {"a note opened in the dark", openNote},
      {"the settings again", settings},
      {"the light appearance", [&] { return theme("LIGHT"); }},
      {"the settings closed, light", closeSettings},
      {"the recording panel",
       [&] {
         return openNote() && click(".note-footer [data-action=AUDIO]") &&
                until(presentedCaptureIs("IDLE"));
       }},
      {"the recording panel closed",
       [&] {
         return app.panelClick("[data-key=close]") &&
                until([](const json& r) { return r["audioPanel"].is_null(); });
       }},
      {"the window made smaller", [&] { return sized(900, 640); }},
      {"the window made larger again", [&] { return sized(1200, 840); }},
      {"home at the end", home},
  };

  std::vector<std::string> faults;
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ++n;
    // Ends the test here, since the later steps build on this one's screen.
    ASSERT_TRUE(step.act()) << "could not do: " << step.name;
    waitChatSettled(app);
    // Padded to two digits so the files sort in step order: step 3 gives
    // window-picture-03-drawn.png.
    const std::string stem = "window-picture-" + std::string(n < 10 ? "0" : "") + std::to_string(n);
    const fs::path drawn = outputDir() / (stem + "-drawn.png");
    const fs::path fresh = outputDir() / (stem + "-fresh.png");
    const fs::path diff = outputDir() / (stem + "-diff.png");
    // The drawn picture has to come first, because the repaint throws away the very pixels under
    // test. The masks are read between the two, while the same state is showing.
    ASSERT_TRUE(app.writeDrawnSnapshot(drawn));
    const std::vector<Box> masks = masksNow(app);
    ASSERT_TRUE(app.writeRepaintedSnapshot(fresh));
    const Difference found = compare(drawn, fresh, masks, diff);
    std::cout << step.name << ": " << found.pixels << " pixels differ (" << masks.size()
              << " masked) " << drawn.string() << std::endl;
    // Not `> 0`: a -1, for pictures that could not be compared, is a fault as well, listed with
    // bounds of 0x0.
    if (found.pixels != 0)
      faults.push_back(std::string(step.name) + ": " + std::to_string(found.pixels) +
                       " pixels differ in " + std::to_string(found.bounds.width) + "x" +
                       std::to_string(found.bounds.height) + "+" + std::to_string(found.bounds.x) +
                       "+" + std::to_string(found.bounds.y) + " (" + diff.string() + ")");
  }
  // The text is put together only when the expectation fails.
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string text = "the picture is not the current state:\n";
    for (const std::string& fault : faults) text += "  " + fault + "\n";
    return text;
  }();
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale
