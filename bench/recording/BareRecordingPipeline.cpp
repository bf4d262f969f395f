// The least a recording's audio path must do, as a baseline for the
// application's own CPU time: two PulseAudio record streams (the default
// microphone and the default sink's monitor) with the application's 30 ms
// fragments, each mixed to mono and resampled with libsoxr to 24 kHz 16-bit,
// cut into 100 ms frames and sent over one libsoup WebSocket to the
// service double's capture stream (header, then PCM), its acknowledgements
// read as they come. With --retain DIR it also seals each source's second
// of audio and writes it crash-safely as the spool does. Everything runs on
// one GLib main loop; no application, no panes.
//
//   norvale-bare-recording --origin http://127.0.0.1:PORT --token TOKEN
//       --meeting ID [--retain DIR] [--report FILE]
//
// It opens a capture session for the meeting first (the fixture account's
// token), records until SIGTERM or SIGINT, then writes what it sent and how
// much was acknowledged to FILE (or standard output).

#include <fcntl.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <pulse/glib-mainloop.h>
#include <pulse/pulseaudio.h>
#include <soxr.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto/SymmetricKey.h"
#include "base/crypto/UUID.h"
#include "base/files/FileDescriptor.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedChunkMetadata.h"
#include "features/recording/spool/SpoolFileRules.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"

namespace {

using nlohmann::json;
using namespace norvale;

// The header's sample_rate in send() and the chunk start time in seal() write 24000 out, so a new
// rate has to be set there as well.
constexpr double kOutputRate = 24000;
// 2400 / 24000 is 0.1 s, and at two bytes a sample a full frame is 4800 bytes.
constexpr std::size_t kFrameSamples = 2400;  // 100 ms, as the application cuts them
// Counted in frames of kFrameSamples: 10 × 4800 bytes makes a chunk of 48000 bytes.
constexpr std::size_t kChunkFrames = 10;     // one second per sealed chunk
constexpr pa_usec_t kFragmentUS = 30'000;    // the application's fragment size

// Nanoseconds on a clock that setting the wall time does not move, so differences between two
// readings stay meaningful during a run.
std::uint64_t monotonicNS() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

struct Options {
  std::string origin;
  std::string token;
  std::string meeting;
  std::optional<std::filesystem::path> retain;
  std::optional<std::string> report;
};

// Takes the arguments as name and value pairs. An unknown name, a name without a value or a
// missing required option gives nullopt; a repeated option keeps its last value.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--origin")
      options.origin = value;
    else if (name == "--token")
      options.token = value;
    else if (name == "--meeting")
      options.meeting = value;
    else if (name == "--retain")
      options.retain = value;
    else if (name == "--report")
      options.report = value;
    else
      return std::nullopt;
  }
  // The program name plus whole pairs makes argc odd. With argc 8 the loop ends before the
  // unpaired argument at index 7, and the even count is what rejects it here.
  if (argc % 2 == 0 || options.origin.empty() || options.token.empty() || options.meeting.empty())
    return std::nullopt;
  return options;
}

// One HTTP exchange with the double; the answer's JSON, or none.
std::optional<json> call(SoupSession* session, const Options& options, const char* method,
                         const std::string& path, const std::optional<json>& body) {
  // The request below is synchronous and blocks the thread, which is acceptable because main()
  // makes both calls before the main loop and the audio start.
  auto message =
      GObjectPtr<SoupMessage>::adopt(soup_message_new(method, (options.origin + path).c_str()));
  // libsoup returns null when the origin and path do not form a usable URI.
  if (!message) return std::nullopt;
  const std::string bearer = "Bearer " + options.token;
  soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Authorization",
                               bearer.c_str());
  if (body) {
    const std::string text = body->dump();
    // g_bytes_new copies the text, so the bytes stay valid once `text` goes out of scope.
    auto bytes = GBytesPtr::adopt(g_bytes_new(text.data(), text.size()));
    soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes.get());
  }
  GErrorPtr error;
  auto answer =
      GBytesPtr::adopt(soup_session_send_and_read(session, message.get(), nullptr, error.out()));
  const guint status = soup_message_get_status(message.get());
  // Two different failures: a transport error leaves no answer, while an HTTP error such as 404
  // still delivers a body and shows only in the status.
  if (!answer || status < 200 || status > 299) {
    std::fprintf(stderr, "%s %s: %u %s\n", method, path.c_str(), status,
                 error ? error->message : "");
    return std::nullopt;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(answer.get(), &size));
  // Parsing with exceptions off turns malformed text into a discarded value, which the next line
  // maps to nullopt.
  json value = json::parse(std::string(data, size), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// What the service answered when the session was opened. The id names the stream's path, and all
// three values are repeated in each frame header.
struct CaptureSession {
  std::string id;
  std::int64_t captureGeneration = 0;
  std::int64_t leaseVersion = 0;
};

// Declared early because Source points back to it.
class Pipeline;

// One source: its record stream, its resampler, the frame being filled and,
// with RETAIN, the second being gathered for its chunk.
struct Source {
  // PulseAudio's callbacks carry a single pointer, the Source; this is their way back to the
  // pipeline. onContext() sets it before the first callback can need it.
  Pipeline* pipeline = nullptr;
  const char* name = "";
  const char* device = "";
  pa_stream* stream = nullptr;
  // One or two once open() has run. It must match the stream's format, since read() and convert()
  // compute frame sizes and offsets from it.
  std::uint32_t channels = 0;
  soxr_t resampler = nullptr;
  // Working buffers resized for each fragment; nothing in them is needed after convert() returns.
  std::vector<float> mono;
  std::vector<std::int16_t> converted;
  // Holds the samples left over between fragments, fewer than kFrameSamples whenever convert()
  // returns.
  std::vector<std::int16_t> frame;
  std::vector<std::uint8_t> chunk;
  // Position, in 24 kHz samples since the start, of the first sample in `chunk`.
  std::uint64_t chunkFirstSample = 0;
  // Moves by kFrameSamples whenever `sequence` moves by one, so it equals sequence × 2400.
  std::uint64_t nextSample = 0;
  std::int64_t sequence = 0;
  std::string segment = crypto::UUID::random().lowercaseString();
  // Initialised from `segment`, so it must stay declared after it: members are initialised in
  // declaration order. The text goes into frame headers, the parsed form into chunk metadata.
  crypto::UUID segmentID = *crypto::UUID::parse(segment);

  // Frees the resampler alone. The stream is released by ~Pipeline(), which has to do it while the
  // context still exists.
  ~Source() {
    if (resampler) soxr_delete(resampler);
  }
};

class Pipeline {
 public:
  Pipeline(Options options, SoupSession* http, CaptureSession session)
      : options_(std::move(options)), http_(http), session_(std::move(session)) {
    sources_[0].name = "MIC";
    sources_[0].device = "@DEFAULT_SOURCE@";
    sources_[1].name = "SYSTEM";
    sources_[1].device = "@DEFAULT_MONITOR@";
    // Time zero for both sources. Frame and chunk times are this instant plus a sample count,
    // without reading the clock again.
    origin_ = monotonicNS();
    if (options_.retain) {
      std::filesystem::create_directories(*options_.retain);
      directory_ = files::FileDescriptor(
          ::open(options_.retain->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
  }
  // Tears down from the inside out: streams, then their context, then the main loop adapter whose
  // API the context uses. Callbacks are cleared before each disconnect, as disconnecting can
  // itself report a state change to an object being destroyed. The resamplers go later, with
  // sources_, when no read callback can reach them.
  ~Pipeline() {
    for (Source& source : sources_) {
      if (!source.stream) continue;
      pa_stream_set_read_callback(source.stream, nullptr, nullptr);
      pa_stream_disconnect(source.stream);
      pa_stream_unref(source.stream);
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (mainloop_) pa_glib_mainloop_free(mainloop_);
  }

  // Only begins the connection and returns. Audio is set up in onSocket(), so capture does not
  // begin before the stream is open.
  void start() {
    std::string path = "/v1/capture-sessions/" + session_.id + "/stream";
    std::string url = options_.origin + path;
    url.replace(0, 4, "ws");  // http → ws
    auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    auto* headers = soup_message_get_request_headers(message.get());
    const std::string bearer = "Bearer " + options_.token;
    soup_message_headers_replace(headers, "Authorization", bearer.c_str());
    soup_message_headers_replace(headers, "X-Zunka-Audio-Relay", "1");
    soup_session_websocket_connect_async(
        http_, message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* from, GAsyncResult* result, gpointer self) {
          GErrorPtr error;
          // The finish call hands over ownership of the connection, or null with the error set;
          // onSocket() adopts it.
          auto* socket =
              soup_session_websocket_connect_finish(SOUP_SESSION(from), result, error.out());
          static_cast<Pipeline*>(self)->onSocket(socket, error ? error->message : "");
        },
        this);
  }

  // A frame still being filled is not counted, and chunks_written is one total for both sources.
  std::string report() const {
    json sent = json::object();
    for (const Source& source : sources_) sent[source.name] = source.sequence;
    return json{{"session", session_.id},
                {"frames_sent", sent},
                {"frames_accepted", accepted_},
                {"chunks_written", chunks_},
                {"failed", failed_}}
        .dump();
  }
  bool failed() const { return !failed_.empty(); }

 private:
  // Keeps the first reason for the report and prints every one. It does not stop the main loop:
  // the run goes on until a signal, and main() then exits 1.
  void fail(const std::string& why) {
    if (failed_.empty()) failed_ = why;
    std::fprintf(stderr, "bare recording: %s\n", why.c_str());
  }

  void onSocket(SoupWebsocketConnection* socket, const std::string& error) {
    if (!socket) return fail("the capture stream did not open: " + error);
    socket_ = GObjectPtr<SoupWebsocketConnection>::adopt(socket);
    // Raises the limit on one incoming message to 256 KiB; libsoup closes the connection on a
    // larger one.
    soup_websocket_connection_set_max_incoming_payload_size(socket, 262144);
    g_signal_connect(
        socket, "message",
        G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer self) {
          static_cast<Pipeline*>(self)->onEvent(type, message);
        }),
        this);
    // Attached to the default context, the one main() runs, so sound, socket and signal callbacks
    // all come on one thread and the shared state needs no locks.
    mainloop_ = pa_glib_mainloop_new(g_main_context_default());
    context_ = pa_context_new(pa_glib_mainloop_get_api(mainloop_), "norvale-bare-recording");
    // Set before connecting so that no state change is missed.
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<Pipeline*>(self)->onContext(); }, this);
    // NOAUTOSPAWN makes this fail rather than start a sound server. Failures after this call
    // arrive through onContext().
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      fail("no sound server");
  }

  // The service's events: each frame is acknowledged (FRAME_ACCEPTED), its
  // credit renewed and transcripts sent; all are read and counted.
  void onEvent(gint type, GBytes* message) {
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
    // The payload is not null-terminated, so it is parsed by its bounds.
    const json event = json::parse(data, data + size, nullptr, false);
    // The key is checked first because operator[] on a const object requires the key to exist.
    if (!event.is_object() || !event.contains("type")) return fail("an unreadable event");
    if (event["type"] == "FRAME_ACCEPTED")
      ++accepted_;
    else if (event["type"] == "ERROR")
      fail("the service refused a frame: " + event.dump());
  }

  // Runs at every state change. The intermediate connecting states count as good and match neither
  // branch.
  void onContext() {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) {
      for (Source& source : sources_) {
        source.pipeline = this;
        // The device's own format, so that the mix and the resampling are
        // this process's work as they are the application's.
        if (pa_operation* operation = pa_context_get_source_info_by_name(
                context_, source.device,
                [](pa_context*, const pa_source_info* info, int eol, void* data) {
                  // PulseAudio calls this once with the source's info and again with eol set to
                  // end the list, or with eol negative on error. Only the first kind opens a
                  // stream.
                  if (eol || !info) return;
                  auto* from = static_cast<Source*>(data);
                  from->pipeline->open(*from, info->sample_spec);
                },
                &source))
          pa_operation_unref(operation);
      }
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      fail("the sound server went away");
    }
  }

  void open(Source& source, const pa_sample_spec& device) {
    // Asks for float samples at the device's own rate and at most two channels: a 48 kHz device
    // with six channels is recorded as 48 kHz stereo.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, device.rate,
                        static_cast<std::uint8_t>(std::min<int>(device.channels, 2))};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    source.channels = spec.channels;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread, so the resampling runs within the read callback.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // Created before the stream because the read callback uses it. It takes one channel, since
    // convert() mixes first.
    source.resampler = soxr_create(spec.rate, kOutputRate, 1, &error, &io, &quality, &runtime);
    if (error) return fail(std::string("no resampler: ") + error);
    source.stream = pa_stream_new(context_, source.name, &spec, &map);
    pa_stream_set_read_callback(
        source.stream,
        [](pa_stream*, std::size_t, void* data) {
          auto* from = static_cast<Source*>(data);
          from->pipeline->read(*from);
        },
        &source);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // For 48 kHz stereo floats, 30 ms is 1440 frames of 8 bytes, or 11520 bytes. The maxlength of
    // -1 above leaves that limit to the server.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUS, &spec));
    if (pa_stream_connect_record(source.stream, source.device, &attributes,
                                 PA_STREAM_ADJUST_LATENCY) < 0)
      fail(std::string("no record stream for ") + source.name);
  }

  void read(Source& source) {
    const std::size_t frameBytes = sizeof(float) * source.channels;
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Peeking does not consume, so each non-empty fragment must be dropped to reach the next. Null
    // data with a non-zero size is a hole in the recording: it adds no samples but still has to be
    // dropped. Zero bytes means the buffer is empty, and nothing may be dropped then.
    while (pa_stream_peek(source.stream, &data, &bytes) >= 0 && bytes > 0) {
      if (data) convert(source, static_cast<const float*>(data), bytes / frameBytes);
      pa_stream_drop(source.stream);
    }
  }

  void convert(Source& source, const float* samples, std::size_t count) {
    source.mono.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      float sum = 0;
      for (std::uint32_t c = 0; c < source.channels; ++c) sum += samples[i * source.channels + c];
      // The mean rather than the sum keeps the result within the range of the inputs: 0.5 and -0.1
      // give 0.2.
      source.mono[i] = sum / static_cast<float>(source.channels);
    }
    source.converted.resize(count + 64);
    std::size_t produced = 0;
    // The resampler keeps filter history between calls, so `produced` varies and can be zero at
    // first; the loop below must use it rather than a computed ratio.
    soxr_process(source.resampler, source.mono.data(), count, nullptr, source.converted.data(),
                 source.converted.size(), &produced);
    for (std::size_t i = 0; i < produced; ++i) {
      source.frame.push_back(source.converted[i]);
      // send() empties the frame, so the loop can carry on in the same fragment. With about 720
      // samples from each 30 ms at 48 kHz, the fourth fragment completes a frame and leaves about
      // 480 for the next.
      if (source.frame.size() == kFrameSamples) send(source);
    }
  }

  void send(Source& source) {
    const std::uint64_t first = source.nextSample;
    // Multiplying before dividing keeps the precision: sample 48000 gives exactly 2,000,000,000 ns
    // after origin_.
    const std::uint64_t monoStart =
        origin_ + first * 1'000'000'000u / static_cast<std::uint64_t>(kOutputRate);
    const json header = {{"type", "AUDIO_FRAME"},
                         {"session_id", session_.id},
                         {"source", source.name},
                         {"connection_generation", 1},
                         {"frame_sequence", source.sequence},
                         {"segment_id", source.segment},
                         {"source_first_sample", std::to_string(first)},
                         {"source_mono_start_ns", std::to_string(monoStart)},
                         {"sample_rate", 24000},
                         {"sample_count", kFrameSamples},
                         {"capture_generation", session_.captureGeneration},
                         {"lease_version", session_.leaseVersion},
                         {"binary_bytes", kFrameSamples * 2}};
    // A view into source.frame, valid until the clear at the end of this method.
    const auto* pcm = reinterpret_cast<const std::uint8_t*>(source.frame.data());
    const std::size_t pcmBytes = source.frame.size() * 2;
    if (socket_ &&
        soup_websocket_connection_get_state(socket_.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
      // The header describes the binary message that follows it, so the two must be sent in this
      // order with nothing between them.
      soup_websocket_connection_send_text(socket_.get(), header.dump().c_str());
      soup_websocket_connection_send_binary(socket_.get(), pcm, pcmBytes);
    }
    if (options_.retain) {
      if (source.chunk.empty()) source.chunkFirstSample = first;
      source.chunk.insert(source.chunk.end(), pcm, pcm + pcmBytes);
      // Equality is enough because every frame adds the same 4800 bytes and seal() empties the
      // chunk at 48000.
      if (source.chunk.size() == kChunkFrames * pcmBytes) seal(source);
    }
    ++source.sequence;
    source.nextSample += kFrameSamples;
    source.frame.clear();
  }

  // The spool's step for a second of one source: metadata with the PCM's
  // digest, AES-256-GCM sealing into the envelope, an exclusive write that
  // reaches stable storage with its directory entry.
  void seal(Source& source) {
    try {
      // chunks_ numbers the files of both sources in one series, in the order their seconds fill
      // up. The name is compared as a std::string because == on two C strings would compare
      // addresses.
      const auto metadata = RetainedChunkMetadata::make(
          *crypto::UUID::parse(session_.id), chunks_,
          source.name == std::string("MIC") ? AudioSource::microphone : AudioSource::system,
          source.segmentID, source.chunkFirstSample,
          origin_ + source.chunkFirstSample * 1'000'000'000u / 24000, source.chunk,
          session_.captureGeneration);
      RetainedAudioSpool::sealEnvelope(key_, source.chunk, metadata, scratch_, envelope_);
      SpoolFileRules::writeExclusive(
          directory_.get(), RetainedAudioSpool::chunkName(chunks_),
          std::span(reinterpret_cast<const std::uint8_t*>(envelope_.data()), envelope_.size()));
      // Reached only if sealing and writing did not throw, so a failed chunk does not use up its
      // number.
      ++chunks_;
    } catch (const std::exception& error) {
      fail(std::string("a chunk was not stored: ") + error.what());
    }
    // Cleared after a failure too. Otherwise the next frame would take the size past 48000, and
    // the equality test in send() would not match again.
    source.chunk.clear();
  }

  Options options_;
  SoupSession* http_;
  CaptureSession session_;
  std::uint64_t origin_ = 0;
  GObjectPtr<SoupWebsocketConnection> socket_;
  pa_glib_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  // Callbacks hold the addresses of these elements and of the Pipeline itself, so neither may be
  // moved or copied once start() has run.
  std::array<Source, 2> sources_;
  std::int64_t accepted_ = 0;
  std::string failed_;
  crypto::SymmetricKey key_ = crypto::SymmetricKey::generate();
  files::FileDescriptor directory_;
  std::uint64_t chunks_ = 0;
  // Passed to each seal and reused, so a new chunk need not start from fresh buffers.
  std::vector<std::uint8_t> scratch_;
  std::string envelope_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s --origin URL --token TOKEN --meeting ID [--retain DIR] "
                 "[--report FILE]\n",
                 argv[0]);
    return 2;
  }
  auto http = GObjectPtr<SoupSession>::adopt(soup_session_new());
  const std::string meetingPath = "/v1/meetings/" + options->meeting;
  const std::optional<json> meeting = call(http.get(), *options, "GET", meetingPath, std::nullopt);
  // The version is needed below, where the service is told which state of the meeting the request
  // expects.
  if (!meeting || !meeting->contains("version")) return 1;
  const std::optional<json> opened =
      call(http.get(), *options, "POST", meetingPath + "/capture-sessions",
           json{{"expected_meeting_version", (*meeting)["version"]},
                {"device_id", crypto::UUID::random().lowercaseString()},
                {"client_mono_origin_ns", std::to_string(monotonicNS())},
                {"sources", {"MIC", "SYSTEM"}}});
  if (!opened) return 1;
  CaptureSession session{(*opened)["id"], (*opened)["capture_generation"],
                         (*opened)["lease_version"]};

  auto loop = GLibPtr<GMainLoop, g_main_loop_unref>::adopt(g_main_loop_new(nullptr, FALSE));
  // The plus sign turns the lambda into a plain function pointer, as GLib's C interface requires.
  auto quit = +[](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  // GLib runs these from the main loop rather than inside the signal handler, so quitting the loop
  // there is allowed.
  g_unix_signal_add(SIGTERM, quit, loop.get());
  g_unix_signal_add(SIGINT, quit, loop.get());
  int status = 0;
  {
    // Lives in its own block so that it is destroyed, closing its streams and directory, before
    // the directory is removed and before the loop and HTTP session go.
    Pipeline pipeline(*options, http.get(), session);
    pipeline.start();
    g_main_loop_run(loop.get());
    const std::string report = pipeline.report() + "\n";
    if (options->report) {
      if (FILE* file = std::fopen(options->report->c_str(), "w")) {
        std::fputs(report.c_str(), file);
        std::fclose(file);
      }
    } else {
      std::fputs(report.c_str(), stdout);
    }
    status = pipeline.failed() ? 1 : 0;
  }
  // Removes the whole directory with everything in it, after failed runs as well. The early
  // returns above come before the Pipeline creates it and leave the path alone.
  if (options->retain) std::filesystem::remove_all(*options->retain);
  return status;
}
