#include "features/onboarding/meeting-guide/rules/MeetingGuidePage.h"

#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/text/UnicodeText.h"
#include "features/onboarding/meeting-guide/rules/GuideResourceError.h"

namespace norvale {
namespace {

struct SamplePane {
  std::string_view key;
  std::string_view renderer;
};

// The sample panes in the order the page shows them, each drawn with the
// application's own renderer of that pane; the note is drawn by a small
// renderer of the guide's own (the editor page needs its native side).
constexpr std::array<SamplePane, 4> kPanes{{
    {"shell", "Shell/shell"},
    {"editor", "MeetingGuide/editor-sample"},
    {"transcript", "Audio/audio"},
    {"chat", "Chat/chat"},
}};

std::string readFile(const MeetingGuidePage::ReadText& read,
                     const std::filesystem::path& relative) {
  std::optional<std::string> text = read(relative);
  if (!text || !unicodeScalarCount(*text)) throw GuideResourceError(relative.filename().string());
  return std::move(*text);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// A renderer script must not end the inline script element it is put in,
// whatever the case of the closing tag.
std::string escapeScriptEnd(std::string_view script) {
  constexpr std::string_view closing = "</script";
  std::string escaped;
  escaped.reserve(script.size());
  std::size_t at = 0;
  while (at < script.size()) {
    bool matches = script.size() - at >= closing.size();
    for (std::size_t i = 0; matches && i < closing.size(); ++i)
      matches = std::tolower(static_cast<unsigned char>(script[at + i])) == closing[i];
    if (matches) {
      escaped += "<\\/";
      escaped.append(script.substr(at + 2, closing.size() - 2));
      at += closing.size();
    } else {
      escaped += script[at++];
    }
  }
  return escaped;
}

}  // namespace

MeetingGuidePage MeetingGuidePage::assemble(const ReadText& read) {
  const std::filesystem::path base = "MeetingGuide";
  // The page loads these itself; reading them here refuses a page whose
  // scripts are missing before a web view is built.
  readFile(read, base / "index.html");
  readFile(read, base / "guide.js");
  // A script of its own in each sample, before the sample's call of it.
  const std::string stepControls = readFile(read, base / "step-controls.js");

  nlohmann::ordered_json panes = nlohmann::ordered_json::object();
  for (const SamplePane& pane : kPanes) {
    const std::string renderer(pane.renderer);
    const std::string css = readFile(read, renderer + ".css");
    const std::string script = escapeScriptEnd(readFile(read, renderer + ".js"));
    std::string page = readFile(read, base / (std::string(pane.key) + ".html"));
    // Each replacement works on the output of the one before, so a
    // placeholder inside the step controls or the CSS is replaced as well.
    replaceAll(page, "{{STEP_CONTROLS}}", stepControls);
    replaceAll(page, "{{RENDERER_CSS}}", css);
    replaceAll(page, "{{RENDERER_JS}}", script);
    panes[std::string(pane.key)] = std::move(page);
  }

  MeetingGuidePage assembled;
  assembled.indexPath = "/MeetingGuide/index.html";
  assembled.bootstrapSource =
      "window.zunkaMeetingGuidePanes=" +
      panes.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return assembled;
}

}  // namespace norvale
