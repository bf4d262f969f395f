// The note editor page in a real WebKitGTK view, driven by the real host
// over the staged resource root (run inside scripts/desktop-session, on the
// release preset):
//   BM_EditorInitialSnapshot1000 — a 1,000-block note (about 2 MiB): from the
//     page's READY reaching the host (which then sends the INITIAL snapshot)
//     until the host took its SNAPSHOT_APPLIED; each iteration opens the
//     note in a new session, as the application does. Counters beside it:
//     the same from the end of the host's handling of READY (when it has
//     sent every frame), and the phases in between (see SnapshotMoments),
//     with the first frame painted after the page showed the note.
//   BM_EditorOneBlockEdit1000 — one character typed into one block of that
//     note, many times in one warmed page, each edit saved before the next:
//     from the page's transaction that changed the block until the host
//     holds the edit's operations, less the page's 0.5 s pause after typing
//     (so: the page's handling of the transaction, its diff, its chunked
//     transfer and the host's intake, plus the pause timer's own lateness).
//     Counters beside it: the same from the page's flush (after the pause),
//     from the input itself, the first keystroke of a freshly opened page
//     (input to the host, less the pause), and the page's own time for the
//     change and for working out and sending the edit, and the time from
//     the stored note handed to the host until the page applied it. Each
//     block is scrolled into view and painted before it is typed into.
//   BM_EditorRewritePrepareVsInitial1000 — the same note opened (its INITIAL
//     snapshot, measured as above) and then a rewrite of every block of it
//     prepared in the page, alternately in each round: from handing the host
//     the proposal until the host took the page's PREPARED receipt. Counters:
//     both medians and their ratio.
//   BM_EditorRewritePrepareLargest — a proposal of 24 MiB of canonical text
//     (the largest note) prepared in a page showing the 1,000-block note:
//     from handing it to the host until the receipt, against the host's
//     8-second wait for it (counter: the margin left).
// The page's moments come from its User Timing measures; both ends read the
// wall clock.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/json/CanonicalJSON.h"
#include "bench/BenchmarkRun.h"
#include "bench/SmokeRun.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorHostViews.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"
#include "features/notes/editor/host/NoteEditorSaveHost.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"
#include "service-double/MeetingRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kMeeting[] = "00000000-0000-4000-8000-00000000c003";
constexpr int kBlocks = 1000;
constexpr double kTypingPause = 0.5;
constexpr char kEditorWorld[] = "NorvaleJPEditor";

// The pane's views for the bench: the web view goes straight into a window.
class WindowEditorViews final : public EditorHostViews {
 public:
  explicit WindowEditorViews(GtkWidget* window) : window_(window) {}
  void setRootHidden(bool) override {}
  bool rootHiddenOrInHiddenAncestor() const override { return false; }
  bool inVisibleWindow() const override { return true; }
  void setTopInset(double) override {}
  void placeWebView(WebView& web) override {
    gtk_container_add(GTK_CONTAINER(window_), static_cast<WebKitGtkWebView&>(web).widget());
    gtk_widget_show_all(window_);
  }
  void removeWebView(WebView& web) override {
    gtk_container_remove(GTK_CONTAINER(window_), static_cast<WebKitGtkWebView&>(web).widget());
  }
  void setCoverHidden(bool) override {}
  void resetCoverAlpha() override {}
  void fadeOutCover(Nanoseconds, std::function<void()> done) override {
    if (done) done();
  }
  void setShowsSkeleton(bool) override {}
  bool reducedMotion() const override { return true; }
  void setFailureLabel(const std::string&) override {}
  void setFailureLabelHidden(bool) override {}
  void setRetryButtonHidden(bool) override {}
  void setRetryButtonEnabled(bool) override {}

 private:
  GtkWidget* window_;
};

// The moments of one edit, in milliseconds since the epoch.
struct EditMoments {
  double typed = 0;   // the input ran (page clock)
  double change = 0;  // the page's transaction that changed the block came in
  double flush = 0;   // the page began working out the edit, after its pause
  double held = 0;    // the host held the edit's operations
  // The page's own time for the change (the engine's transaction and view
  // update with our plugins and bookkeeping) and for the edit (its diff,
  // its text and its frames handed to the engine).
  double changeWork = 0;
  double flushWork = 0;
};

// The wall clock in milliseconds since the epoch, as the page's marks read.
double wallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The moments of a first snapshot, in milliseconds since the epoch. The
// host's: READY reached it; its handling of READY (serialising the note and
// handing every frame to the engine) was over; it took SNAPSHOT_APPLIED.
// The page's marks: it handled the snapshot's first and last frame; it read
// the text and parsed it, built the editor's document from it, and had the
// digest checked; the editor showed the document; the first frame after
// that was painted.
struct SnapshotMoments {
  double readyArrived = 0;
  double readyHandled = 0;
  double begin = 0;
  double end = 0;
  double parsed = 0;
  double built = 0;
  double read = 0;
  double shown = 0;
  double applied = 0;
  double painted = 0;
};

// When the latest script message reached the host's process: an emission
// hook runs before any handler of the signal, so before the host's.
double lastScriptMessageMs = 0;

gboolean noteScriptMessage(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  lastScriptMessageMs = wallMs();
  return TRUE;
}

void watchScriptMessages() {
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER));
  const guint signal = g_signal_lookup("script-message-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  g_signal_add_emission_hook(signal, 0, noteScriptMessage, nullptr, nullptr);
}

// A script's JSON answer, run in `world` (null: the page's main world);
// none when it failed or did not answer in time.
std::optional<json> evaluate(WebKitWebView* web, const std::string& script, const char* world) {
  struct Answer {
    bool done = false;
    std::optional<json> value;
  };
  // Shared with the callback, which may come after a wait gave up.
  auto answer = new std::shared_ptr<Answer>(std::make_shared<Answer>());
  const std::shared_ptr<Answer> mine = *answer;
  webkit_web_view_evaluate_javascript(
      web, script.c_str(), -1, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Answer>> answer(
            static_cast<std::shared_ptr<Answer>*>(data));
        GErrorPtr error;
        auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        if (value && jsc_value_is_string(value.get())) {
          auto text = GCharPtr::adopt(jsc_value_to_string(value.get()));
          (*answer)->value = json::parse(text.get(), nullptr, false);
        }
        if (error) std::fprintf(stderr, "script failed: %s\n", error->message);
        (*answer)->done = true;
      },
      answer);
  if (!iterateDefaultContextUntil([&] { return mine->done; }, std::chrono::seconds(60)))
    return std::nullopt;
  if (mine->value && mine->value->is_discarded()) return std::nullopt;
  return mine->value;
}

// One host over the staged page, in one window, for the whole run.
// Marks the page's applied answer to a save; the bench waits for nothing else.
class AppliedSaveFlag final : public NoteEditorSaveHost {
 public:
  explicit AppliedSaveFlag(bool& applied) : applied_(applied) {}

  void saveApplied(std::string, std::int64_t, std::string) override { applied_ = true; }
  void saveRejected(std::string, std::int64_t, std::string) override {}
  void saveDeliveryUncertain(std::string, std::int64_t, std::string) override {}
  void recoveryInputReleased(std::int64_t) override {}
  void recoveryAuthored(std::int64_t, bool) override {}

 private:
  bool& applied_;
};

class Bench {
 public:
  Bench() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 800);
    EditorHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.views = std::make_shared<WindowEditorViews>(window_);
    environment.resources = NORVALE_EDITOR_BENCH_RESOURCES;
    host_ = std::make_unique<EditorHost>(std::move(environment), 60);
    host_->callbacks().owner = std::make_shared<FirstSaveRequest>(save_);
    host_->callbacks().save = std::make_shared<AppliedSaveFlag>(saveApplied_);
    stored_ = servicedouble::MeetingStore::largeNote(kMeeting, "RAW", kBlocks);
    watchScriptMessages();
  }
  ~Bench() {
    host_.reset();
    gtk_widget_destroy(window_);
    iterateDefaultContextFor(std::chrono::milliseconds(50));
  }

  // Opens the stored note in a new session; the host's moments of its first
  // snapshot (the page's are read by snapshotMoments), or none when the page
  // never applied it.
  std::optional<SnapshotMoments> open() {
    save_.reset();
    host_->bind(stored_, false, false);
    SnapshotMoments moments;
    const bool applied = iterateDefaultContextUntil(
        [&] {
          // READY is the session's first message; the host has handled it
          // once its stage moved on.
          if (!moments.readyHandled && host_->initializationStage() == "READY") {
            moments.readyHandled = wallMs();
            moments.readyArrived = lastScriptMessageMs;
          }
          return host_->state().applied || host_->stopped() ||
                 host_->initializationFailureCode().has_value();
        },
        std::chrono::seconds(60));
    if (!applied || !host_->state().applied || !moments.readyHandled) return std::nullopt;
    moments.applied = wallMs();
    return moments;
  }

  // `host` with the page's marks of the same snapshot, once the page painted
  // after showing it; none when a mark is missing.
  std::optional<SnapshotMoments> snapshotMoments(SnapshotMoments host) {
    const std::string read =
        "(()=>{const at=n=>{const e=performance.getEntriesByName('norvale-snapshot-'+n,'mark');"
        "const m=e[e.length-1];return m?performance.timeOrigin+m.startTime:null;};"
        "return JSON.stringify(['begin','end','parsed','built','read','shown','painted']"
        ".map(at));})()";
    std::optional<json> marks;
    iterateDefaultContextUntil(
        [&] {
          marks = evaluate(web(), read, kEditorWorld);
          return marks && marks->is_array() && marks->size() == 7 && (*marks)[6].is_number();
        },
        std::chrono::seconds(10));
    if (!marks || !marks->is_array() || marks->size() != 7) return std::nullopt;
    for (const json& mark : *marks)
      if (!mark.is_number()) return std::nullopt;
    host.begin = (*marks)[0].get<double>();
    host.end = (*marks)[1].get<double>();
    host.parsed = (*marks)[2].get<double>();
    host.built = (*marks)[3].get<double>();
    host.read = (*marks)[4].get<double>();
    host.shown = (*marks)[5].get<double>();
    host.painted = (*marks)[6].get<double>();
    return host;
  }

  // Types one character at the end of block `index` from the page's main
  // world (which shares the document), once the page painted its latest
  // state, and waits until the host holds the edit.
  std::optional<EditMoments> typeInto(int index) {
    // Nobody types into a block they have not seen: the block is scrolled
    // into view first, and the input comes once the page painted it, not
    // while it still lays it out.
    const std::string show =
        "document.querySelector('[contenteditable=true]').children[" + std::to_string(index) +
        "].scrollIntoView({block:'center'});"
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return true;";
    // Shared with the callback, which may come after the wait gave up.
    auto painted = new std::shared_ptr<bool>(std::make_shared<bool>(false));
    const std::shared_ptr<bool> seen = *painted;
    webkit_web_view_call_async_javascript_function(
        web(), show.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<bool>> painted(static_cast<std::shared_ptr<bool>*>(data));
          GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, nullptr));
          **painted = true;
        },
        painted);
    if (!iterateDefaultContextUntil([&] { return *seen; }, std::chrono::seconds(60)))
      return std::nullopt;
    save_.reset();
    const std::optional<json> typed =
        evaluate(web(),
                 "(()=>{const e=document.querySelector('[contenteditable=true]');e.focus();"
                 "const b=e.children[" +
                     std::to_string(index) +
                     "];const r=document.createRange();r.selectNodeContents(b);r.collapse(false);"
                     "const s=getSelection();s.removeAllRanges();s.addRange(r);"
                     "document.execCommand('insertText',false,'x');"
                     "return JSON.stringify(performance.timeOrigin+performance.now());})()",
                 nullptr);
    if (!typed || !typed->is_number()) return std::nullopt;
    if (!iterateDefaultContextUntil([&] { return save_.has_value(); }, std::chrono::seconds(30)))
      return std::nullopt;
    // The page's measures, read in its own world: [start, duration] of its
    // handling of the change and of its working out and sending the edit.
    const std::optional<json> spans = evaluate(
        web(),
        "(()=>{const at=n=>{const e=performance.getEntriesByName(n,'measure');"
        "const m=e[e.length-1];return m?[performance.timeOrigin+m.startTime,m.duration]:null;};"
        "return JSON.stringify([at('norvale-edit-change'),at('norvale-edit-flush')]);})()",
        kEditorWorld);
    if (!spans || !(*spans)[0].is_array() || !(*spans)[1].is_array()) {
      std::fprintf(stderr, "the page measured no edit\n");
      return std::nullopt;
    }
    EditMoments moments;
    moments.typed = typed->get<double>();
    moments.change = (*spans)[0][0].get<double>();
    moments.changeWork = (*spans)[0][1].get<double>();
    moments.flush = (*spans)[1][0].get<double>();
    moments.flushWork = (*spans)[1][1].get<double>();
    moments.held = std::chrono::duration<double, std::milli>(save_->at.time_since_epoch()).count();
    return moments;
  }

  // Answers the held edit as the service would store it (the bench types
  // only into existing blocks: every operation is an UPDATE) and waits for
  // the page to apply the stored note.
  bool commit() {
    if (!save_) return false;
    Save save = std::move(*save_);
    save_.reset();
    json& blocks = stored_["blocks"];
    for (const json& operation : save.request["block_operations"]) {
      if (operation["action"] != "UPDATE") return false;
      auto found = std::find_if(blocks.begin(), blocks.end(), [&](const json& entry) {
        return entry["block"]["id"] == operation["block_id"];
      });
      if (found == blocks.end()) return false;
      *found = {{"block", operation["block"]},
                {"version", operation["base_block_version"].get<std::int64_t>() + 1}};
    }
    stored_["revision"] = stored_["revision"].get<std::int64_t>() + 1;
    saveApplied_ = false;
    const Clock::time_point start = Clock::now();
    host_->committed(stored_, save.editID, save.localRevision, save.session);
    if (!iterateDefaultContextUntil([&] { return saveApplied_; }, std::chrono::seconds(60)))
      return false;
    lastCommitMs_ = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return true;
  }

  // A proposal for every block of the stored note: each paragraph's text
  // with "（改稿）" appended, and `padding` more characters of text per
  // block (to reach a given size).
  json proposalOfAllBlocks(std::size_t padding = 0) const {
    json proposed = stored_;
    const std::string more(padding, 'x');
    for (json& entry : proposed["blocks"]) {
      json& inlines = entry["block"]["inlines"];
      if (!inlines.empty())
        inlines[0]["text"] = inlines[0]["text"].get<std::string>() + "（改稿）" + more;
    }
    return proposed;
  }

  // Prepares a rewrite to `proposed` in the open session; milliseconds from
  // handing it to the host until the host took the page's PREPARED receipt,
  // or none when the preparation failed.
  std::optional<double> prepare(const json& proposed) {
    const std::optional<Binding>& binding = host_->binding();
    if (!binding || !host_->summaryReady()) {
      std::fprintf(stderr, "the editor is not ready for a rewrite\n");
      return std::nullopt;
    }
    static int operations = 0;
    char operation[37];
    std::snprintf(operation, sizeof operation, "00000000-0000-4000-8000-%012d", ++operations);
    const json identity = {{"session_id", binding->sessionID()},
                           {"document_handle", binding->handle()},
                           {"nonce", binding->nonce()},
                           {"local_revision", host_->latestDraftRevision()},
                           {"selection_revision", host_->latestDraftRevision()},
                           {"operation_id", operation},
                           {"candidate_id", "11111111-2222-4333-8444-555555555555"},
                           {"candidate_version", 1}};
    const json candidate = {{"proposed_note", proposed},
                            {"expected_note_revision", stored_["revision"]},
                            {"expected_order_version", stored_["order_version"]}};
    struct Outcome {
      bool done = false;
      bool prepared = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto run = [](EditorHost& host, json identity, json candidate,
                  std::shared_ptr<Outcome> outcome) -> Task<void> {
      try {
        co_await host.prepareRewrite(std::move(identity), std::move(candidate),
                                     json{{"mode", "WHOLE_NOTE"}});
        outcome->prepared = true;
      } catch (...) {
        outcome->prepared = false;
      }
      outcome->done = true;
    };
    const Clock::time_point start = Clock::now();
    const double startWall = wallMs();
    tasks_.spawn(run(*host_, identity, candidate, outcome));
    if (!iterateDefaultContextUntil([&] { return outcome->done; }, std::chrono::seconds(30)) ||
        !outcome->prepared)
      return std::nullopt;
    const double endWall = wallMs();
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The page's marks of this preparation, as steps from the host's start.
    const std::optional<json> marks = evaluate(
        web(),
        "(()=>{const at=n=>{const e=performance.getEntriesByName('norvale-rewrite-'+n,'mark');"
        "const m=e[e.length-1];return m?performance.timeOrigin+m.startTime:null;};"
        "return JSON.stringify(['begin','end','read','digested'].map(at));})()",
        kEditorWorld);
    prepareSteps_.clear();
    if (marks && marks->is_array() && marks->size() == 4) {
      double last = startWall;
      for (const json& mark : *marks) {
        if (!mark.is_number()) {
          prepareSteps_.clear();
          break;
        }
        prepareSteps_.push_back(mark.get<double>() - last);
        last = mark.get<double>();
      }
      if (!prepareSteps_.empty()) prepareSteps_.push_back(endWall - last);
    }
    return total;
  }

  // The steps of the last preparation, in milliseconds: host to the page's
  // first frame, the frames, reading the payload, the proposal's digest,
  // and the page's receipt back to the host; empty without the page's marks.
  const std::vector<double>& prepareSteps() const { return prepareSteps_; }

  // Milliseconds from handing the host the stored note of the last edit
  // until the page applied it (the whole note goes back after each save).
  double lastCommitMs() const { return lastCommitMs_; }

 private:
  struct Save {
    std::chrono::system_clock::time_point at;
    json request;
    std::string editID;
    std::int64_t localRevision = 0;
    std::string session;
  };

  // Keeps the first save the page asks for until the bench takes it; the
  // bench waits for nothing else the editor reports.
  class FirstSaveRequest final : public NoteEditorOwnerHost {
   public:
    explicit FirstSaveRequest(std::optional<Save>& save) : save_(save) {}

    void saveRequested(const json& request, std::string editID, std::int64_t localRevision,
                       std::string session) override {
      if (save_) return;
      save_ = Save{std::chrono::system_clock::now(), request, std::move(editID), localRevision,
                   std::move(session)};
    }
    void statusChanged(std::string) override {}
    void inputProjected(bool) override {}
    void imagePreviewNoticed(const NoteImagePreviewNoticeEvent&) override {}
    void historyComparisonStarted(const NoteHistoryComparisonProof&) override {}

   private:
    std::optional<Save>& save_;
  };

  WebKitWebView* web() const {
    return WEBKIT_WEB_VIEW(static_cast<WebKitGtkWebView&>(*host_->web()).widget());
  }

  std::vector<double> prepareSteps_;
  GLibExecutor executor_;
  WebKitGtkWebViewFactory factory_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<EditorHost> host_;
  TaskScope tasks_{executor_};
  json stored_;
  std::optional<Save> save_;
  bool saveApplied_ = false;
  double lastCommitMs_ = 0;
};

// The median of `values`.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Bench& bench() {
  static Bench* instance = new Bench();
  return *instance;
}

void BM_EditorInitialSnapshot1000(benchmark::State& state) {
  std::vector<double> times, fromHandled, hostSend, firstFrame, frames, parse, build, digest, view,
      applied, painted;
  for (auto _ : state) {
    const std::optional<SnapshotMoments> host = bench().open();
    if (!host) {
      state.SkipWithError("the page never applied the note");
      return;
    }
    const double ms = host->applied - host->readyArrived;
    state.SetIterationTime(ms / 1000);
    const std::optional<SnapshotMoments> m = bench().snapshotMoments(*host);
    if (!m) {
      state.SkipWithError("the page marked no snapshot");
      return;
    }
    times.push_back(ms);
    fromHandled.push_back(m->applied - m->readyHandled);
    hostSend.push_back(m->readyHandled - m->readyArrived);
    firstFrame.push_back(m->begin - m->readyArrived);
    frames.push_back(m->end - m->begin);
    parse.push_back(m->parsed - m->end);
    build.push_back(m->built - m->parsed);
    digest.push_back(m->read - m->built);
    view.push_back(m->shown - m->read);
    applied.push_back(m->applied - m->shown);
    painted.push_back(m->painted - m->shown);
  }
  if (times.empty()) return;
  state.counters["median_ms"] = median(times);
  state.counters["from_ready_handled_ms"] = median(fromHandled);
  state.counters["host_send_ms"] = median(hostSend);
  state.counters["first_frame_ms"] = median(firstFrame);
  state.counters["frames_ms"] = median(frames);
  state.counters["parse_ms"] = median(parse);
  state.counters["build_ms"] = median(build);
  state.counters["digest_ms"] = median(digest);
  state.counters["view_ms"] = median(view);
  state.counters["applied_ms"] = median(applied);
  state.counters["painted_ms"] = median(painted);
}
BENCHMARK(BM_EditorInitialSnapshot1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::measuredOrLeast(10, 1))
    ->Repetitions(1);

void BM_EditorOneBlockEdit1000(benchmark::State& state) {
  constexpr double kPauseMs = kTypingPause * 1000;
  if (!bench().open()) {
    state.SkipWithError("the page never applied the note");
    return;
  }
  // The first keystroke of a freshly opened page: the engine is still cold.
  std::optional<EditMoments> first = bench().typeInto(kBlocks / 2);
  if (!first || !bench().commit()) {
    state.SkipWithError("the first edit was not sent or not stored");
    return;
  }
  std::vector<double> change, flush, keystroke, changeWork, flushWork, commits;
  int index = kBlocks / 2;
  for (auto _ : state) {
    // Spread over the middle of the note; nothing types while a save is open.
    index = kBlocks / 4 + (index + 37) % (kBlocks / 2);
    iterateDefaultContextFor(std::chrono::milliseconds(200));
    std::optional<EditMoments> moments = bench().typeInto(index);
    if (!moments) {
      state.SkipWithError("the page sent no edit");
      return;
    }
    const double fromChange = moments->held - moments->change - kPauseMs;
    state.SetIterationTime(std::max(fromChange, 0.001) / 1000);
    change.push_back(fromChange);
    flush.push_back(moments->held - moments->flush);
    keystroke.push_back(moments->held - moments->typed - kPauseMs);
    changeWork.push_back(moments->changeWork);
    flushWork.push_back(moments->flushWork);
    if (!bench().commit()) {
      state.SkipWithError("the edit was not stored");
      return;
    }
    commits.push_back(bench().lastCommitMs());
  }
  state.counters["median_ms"] = median(change);
  state.counters["flush_to_host_ms"] = median(flush);
  state.counters["keystroke_to_host_ms"] = median(keystroke);
  state.counters["first_keystroke_ms"] = first->held - first->typed - kPauseMs;
  state.counters["page_change_ms"] = median(changeWork);
  state.counters["page_edit_ms"] = median(flushWork);
  state.counters["saved_note_applied_ms"] = median(commits);
}
BENCHMARK(BM_EditorOneBlockEdit1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::measuredOrLeast(20, 1))
    ->Repetitions(1);

void BM_EditorRewritePrepareVsInitial1000(benchmark::State& state) {
  const json proposed = bench().proposalOfAllBlocks();
  std::vector<double> initial, prepared;
  std::vector<std::vector<double>> steps(5);
  for (auto _ : state) {
    const std::optional<SnapshotMoments> host = bench().open();
    if (!host) {
      state.SkipWithError("the page never applied the note");
      return;
    }
    const double snapshotMs = host->applied - host->readyArrived;
    // Let the page settle after showing the note, as a user reads before
    // asking for a rewrite.
    iterateDefaultContextFor(std::chrono::milliseconds(300));
    const std::optional<double> ms = bench().prepare(proposed);
    if (!ms) {
      state.SkipWithError("the page did not prepare the rewrite");
      return;
    }
    state.SetIterationTime(*ms / 1000);
    initial.push_back(snapshotMs);
    prepared.push_back(*ms);
    const std::vector<double>& parts = bench().prepareSteps();
    for (std::size_t i = 0; i < parts.size() && i < steps.size(); ++i) steps[i].push_back(parts[i]);
  }
  if (prepared.empty()) return;
  const char* names[] = {"to_page_ms", "frames_ms", "read_ms", "digest_ms", "receipt_ms"};
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (!steps[i].empty()) state.counters[names[i]] = median(steps[i]);
  state.counters["prepare_median_ms"] = median(prepared);
  state.counters["initial_median_ms"] = median(initial);
  state.counters["ratio"] = median(prepared) / median(initial);
  state.counters["proposal_bytes"] = static_cast<double>(canonicalJSONSize(proposed));
}
BENCHMARK(BM_EditorRewritePrepareVsInitial1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::measuredOrLeast(10, 1))
    ->Repetitions(1);

void BM_EditorRewritePrepareLargest(benchmark::State& state) {
  // About 24 MiB of canonical text over the note's blocks. The smoke run's
  // 4 MiB still takes more chunks than the whole-note rewrite, and a
  // sanitized build on a small machine cannot prepare 24 MiB within the
  // host's wait.
  const std::size_t kTarget = bench::measuredOrLeast<std::size_t>(24u << 20, 4u << 20);
  const std::size_t base = canonicalJSONSize(bench().proposalOfAllBlocks());
  const json proposed = bench().proposalOfAllBlocks((kTarget - base) / kBlocks);
  std::vector<double> prepared;
  for (auto _ : state) {
    if (!bench().open()) {
      state.SkipWithError("the page never applied the note");
      return;
    }
    iterateDefaultContextFor(std::chrono::milliseconds(300));
    const std::optional<double> ms = bench().prepare(proposed);
    if (!ms) {
      state.SkipWithError("the largest proposal got no receipt within the wait");
      return;
    }
    state.SetIterationTime(*ms / 1000);
    prepared.push_back(*ms);
  }
  if (prepared.empty()) return;
  state.counters["median_ms"] = median(prepared);
  state.counters["worst_ms"] = *std::max_element(prepared.begin(), prepared.end());
  state.counters["margin_ms"] = 8000 - *std::max_element(prepared.begin(), prepared.end());
  state.counters["proposal_bytes"] = static_cast<double>(canonicalJSONSize(proposed));
}
BENCHMARK(BM_EditorRewritePrepareLargest)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::measuredOrLeast(5, 1))
    ->Repetitions(1);

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  if (!norvale::initWebKitDesktopForTesting()) {
    std::fprintf(stderr, "no display: run inside scripts/desktop-session\n");
    return 1;
  }
  return norvale::bench::runBenchmarks(argc, argv);
}
