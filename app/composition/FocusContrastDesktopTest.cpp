#include "app/composition/AppDesktopHarnessForTesting.h"

// Every focused button of the shell page's screens stays readable: its
// label against its fill, measured in a picture of the window as a person
// sees it, with the keyboard focus moved by Tab, and with a theme button
// pressed by the pointer (which then rests over it: hovered and focused).

namespace norvale {
namespace {

using namespace desktop;

class FocusContrastDesktopTest : public AppDesktopTest {};

json pageControlsOf(App& app) {
  auto reply = app.call("PageControls", g_variant_new("(s)", "shell"), "(s)");
  if (!reply) return nullptr;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return json::parse(text ? text : "", nullptr, false);
}

double relativeLuminance(std::uint32_t rgb) {
  const auto channel = [](std::uint32_t value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) +
         0.0722 * channel(rgb & 0xFF);
}

double contrastRatio(std::uint32_t a, std::uint32_t b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A label drawn on a fill, in the window picture `png` within `box`
// (picture pixels; its edges, where borders and rings lie, left out): the fill is
// the commonest colour, the label's ink the colour that stands out most
// from it. The ratio between the two, as the WCAG measures contrast.
struct LabelInk {
  std::uint32_t fill = 0;
  std::uint32_t ink = 0;
  double ratio = 0;
};

std::optional<LabelInk> labelInk(const fs::path& png, int x, int y, int width, int height) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return std::nullopt;
  }
  cairo_surface_flush(image);
  const int imageWidth = cairo_image_surface_get_width(image);
  const int imageHeight = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  // Clear of the border, its rounded corners and the focus ring: the rows
  // and columns the label lies in.
  constexpr int kInsetX = 9;
  constexpr int kInsetY = 7;
  std::map<std::uint32_t, int> counts;
  std::vector<std::uint32_t> pixels;
  for (int row = std::max(0, y + kInsetY); row < std::min(imageHeight, y + height - kInsetY); ++row)
    for (int column = std::max(0, x + kInsetX); column < std::min(imageWidth, x + width - kInsetX);
         ++column) {
      const std::uint32_t pixel =
          reinterpret_cast<const std::uint32_t*>(data + row * stride)[column] & 0xFFFFFF;
      ++counts[pixel];
      pixels.push_back(pixel);
    }
  cairo_surface_destroy(image);
  if (counts.empty()) return std::nullopt;
  LabelInk found;
  found.fill = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                 return a.second < b.second;
               })->first;
  for (std::uint32_t pixel : pixels) {
    const double ratio = contrastRatio(pixel, found.fill);
    if (ratio > found.ratio) {
      found.ratio = ratio;
      found.ink = pixel;
    }
  }
  return found;
}

std::string hex(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb);
  return text;
}

// Takes a picture of the window and measures the label of the control
// `entry` (a PageControls entry) in it; a fault's text, or empty.
std::string unreadable(App& app, const json& entry, const std::string& why, int shot) {
  const json origin = app.report().value_or(json())["shellOrigin"];
  const auto corner = mainWindowCorner();
  if (!origin.is_array() || !corner) return why + ": the window was not found";
  const fs::path png = outputDir() / ("focus-contrast-" + std::to_string(shot) + ".png");
  if (!app.writeDrawnSnapshot(png)) return why + ": no picture";
  const json& box = entry["box"];
  const int x = origin[0].get<int>() - (*corner)[0] + static_cast<int>(box[0].get<double>());
  const int y = origin[1].get<int>() - (*corner)[1] + static_cast<int>(box[1].get<double>());
  const auto ink = labelInk(png, x, y, static_cast<int>(box[2].get<double>()),
                            static_cast<int>(box[3].get<double>()));
  if (!ink) return why + ": nothing measured";
  const std::string seen = why + " 「" + entry.value("label", std::string()) +
                           "」: " + hex(ink->ink) + " on " + hex(ink->fill) + ", ratio " +
                           std::to_string(ink->ratio) + " (" + png.string() + ")";
  std::cout << "  " << seen << std::endl;
  // The WCAG's least for text of a control's size and weight is 4.5; the
  // picture's smoothed glyph edges read a little under the true colours.
  if (ink->ratio < 4.0) return seen;
  fs::remove(png);
  return "";
}

// A control the page reports now, whole in view, by its path.
std::optional<json> controlAt(App& app, const std::string& path) {
  const json found = pageControlsOf(app);
  if (!found.is_object()) return std::nullopt;
  for (const json& entry : found["controls"])
    if (entry.value("path", std::string()) == path) return entry;
  return std::nullopt;
}

TEST_F(FocusContrastDesktopTest, EveryFocusedButtonOfTheShellKeepsItsLabelReadable) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "focus-contrast");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.shellShows(".note-row"));
  std::vector<std::string> faults;
  int shot = 0;
  int measured = 0;

  // Tab from control to control, once round each screen.
  const auto tabRound = [&](const char* screen) {
    std::set<std::string> seen;
    for (int press = 0; press < 90; ++press) {
      if (!app.ask("PressKeysNow", "Tab")) break;
      std::this_thread::sleep_for(250ms);
      const json found = pageControlsOf(app);
      if (!found.is_object() || !found["focused"].is_string()) continue;
      const std::string path = found["focused"].get<std::string>();
      if (!seen.insert(path).second) break;  // round again
      const auto entry = controlAt(app, path);
      if (!entry || entry->value("tag", std::string()) != "button" ||
          entry->value("disabled", false) || entry->value("label", std::string()).empty())
        continue;
      const json& box = (*entry)["box"];
      if (box[1].get<double>() < 0 || box[1].get<double>() + box[3].get<double>() > 760) continue;
      ++measured;
      const std::string fault = unreadable(app, *entry, std::string(screen) + ", by Tab", ++shot);
      if (!fault.empty()) faults.push_back(fault);
    }
  };
  tabRound("home");

  // Settings: its theme buttons pressed by the pointer, which stays on the
  // one pressed; then the keyboard round.
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>comma"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r.value("projected", json()).value("screen", std::string()) == "SETTINGS";
  }));
  ASSERT_TRUE(app.shellShows("[data-action=SET_APPEARANCE][data-choice=LIGHT]"));
  for (const char* choice : {"LIGHT", "SYSTEM"}) {
    const std::string selector =
        std::string("[data-action=SET_APPEARANCE][data-choice=") + choice + "]";
    ASSERT_TRUE(app.ask("Click", selector));
    ASSERT_TRUE(app.shellShows(selector + "[aria-pressed=true]"));
    std::this_thread::sleep_for(400ms);  // the fill's transition
    const json found = pageControlsOf(app);
    ASSERT_TRUE(found.is_object());
    ASSERT_TRUE(found["focused"].is_string()) << "the pressed button did not take the focus";
    const auto entry = controlAt(app, found["focused"].get<std::string>());
    ASSERT_TRUE(entry);
    ++measured;
    const std::string fault = unreadable(app, *entry, "settings, pressed and pointed at", ++shot);
    if (!fault.empty()) faults.push_back(fault);
  }
  tabRound("settings");

  std::cout << measured << " focused buttons measured" << std::endl;
  EXPECT_GT(measured, 15);
  EXPECT_TRUE(faults.empty()) << faults.size() << " focused buttons hard to read:\n"
                              << [&] {
                                   std::string text;
                                   for (const std::string& fault : faults)
                                     text += "  " + fault + "\n";
                                   return text;
                                 }();
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale
