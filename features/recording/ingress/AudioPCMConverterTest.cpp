/*
 * Feeds the converter synthetic device buffers, reads the returned bytes back as 16-bit samples
 * and compares them with values worked out by arithmetic or with a second converter's output. A
 * stream goes through convert() buffer by buffer and ends with finish(), whose tail has to be
 * appended before the total length is exact, because the resampler holds samples back. Refusals
 * are compared by failure kind, and the sample counts show that a refused buffer left the stream
 * as it was. The last tests hold resampleInPlace() plus quantisation against convert() on equal
 * input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "features/recording/ingress/AudioDeviceBuffers.h"
#include "features/recording/ingress/AudioPCMConverter.h"
#include "features/recording/ingress/AudioSampleKernels.h"
#include "features/recording/ingress/AudioTesting.h"

namespace norvale {
namespace {

using testing::failureOf;
using Kind = AudioCaptureFailure::Kind;
using SampleType = AudioFormat::SampleType;

// The default layout 0 can never equal the discrete tag combined with a channel count, so such a
// format takes the ordinary mix whatever its number of channels.
AudioFormat pcmFormat(double rate, std::uint32_t channels, SampleType type, bool interleaved = true,
                      std::uint32_t layout = 0) {
  return AudioFormat{rate, channels, type, interleaved, layout};
}

// The converter takes a layout as discrete only when the tag is combined with the format's own
// channel count, so both come from one argument. The defaults are the one shape it accepts; the
// other arguments serve the refusals.
AudioFormat discrete(std::uint32_t channels, bool interleaved = false,
                     SampleType type = SampleType::float32) {
  return pcmFormat(48'000, channels, type, interleaved,
                   AudioFormat::discreteInOrderLayoutTag | channels);
}

// The view only points into `samples`, so the vector must outlive it and keep its storage. Only
// data[0] is filled: a format with one plane per channel needs a view built by hand. Samples
// beyond the last whole frame are left out.
template <typename Sample>
AudioPCMBufferView interleavedView(const AudioFormat& fmt, const std::vector<Sample>& samples) {
  AudioPCMBufferView view;
  view.format = fmt;
  view.frameLength = static_cast<std::uint32_t>(samples.size() / fmt.channelCount);
  view.frameCapacity = view.frameLength;
  view.data[0] = samples.data();
  return view;
}

// Joins little-endian byte pairs. The bytes 0x00, 0x80 make 32,768 as an int, and the cast to 16
// bits turns that into -32,768.
std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(bytes[i * 2] | (bytes[i * 2 + 1] << 8));
  return samples;
}

// Feeds `frames` frames of mono float in buffers of `chunk` frames and
// returns every output sample, the tail included.
std::vector<std::int16_t> convertMono(double rate, std::size_t frames, std::size_t chunk,
                                      const std::function<float(std::size_t)>& signal) {
  AudioPCMConverter converter(pcmFormat(rate, 1, SampleType::float32));
  std::vector<std::uint8_t> out;
  std::vector<float> buffer;
  for (std::size_t start = 0; start < frames; start += chunk) {
    // The last buffer takes what is left: 100,003 frames in chunks of 441 end with one of 337.
    const std::size_t length = std::min(chunk, frames - start);
    buffer.resize(length);
    // `signal` gets the index within the whole stream, so the waveform runs on across buffer
    // edges.
    for (std::size_t i = 0; i < length; ++i) buffer[i] = signal(start + i);
    const auto bytes = converter.convert(interleavedView(converter.inputFormat(), buffer));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  const auto tail = converter.finish();
  out.insert(out.end(), tail.begin(), tail.end());
  return samplesOf(out);
}

TEST(AudioPCMConverter, RefusesUnusableFormats) {
  const struct {
    const char* name;
    AudioFormat format;
  } cases[] = {
      {"rate below 8 kHz", pcmFormat(7'999, 1, SampleType::int16)},
      {"rate above 192 kHz", pcmFormat(192'001, 1, SampleType::int16)},
      {"rate not a number",
       pcmFormat(std::numeric_limits<double>::quiet_NaN(), 1, SampleType::int16)},
      {"no channels", pcmFormat(48'000, 0, SampleType::int16)},
      {"nine channels", pcmFormat(48'000, 9, SampleType::float32, false)},
      {"interleaved discrete layout", discrete(6, true)},
      {"integer discrete layout", discrete(6, false, SampleType::int16)},
  };
  // The constructor itself has to throw. The two rates lie 1 Hz outside the accepted range, and
  // the NaN needs a check of its own, since it compares neither below the lower limit nor above
  // the upper one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf([&] { AudioPCMConverter converter(c.format); }), Kind::conversionFailed);
  }
  EXPECT_TRUE(AudioPCMConverter(discrete(6)).usesDiscreteMix());
  // Six channels with another layout are mixed too, but not as a discrete mix.
  EXPECT_FALSE(AudioPCMConverter(pcmFormat(48'000, 6, SampleType::int16)).usesDiscreteMix());
}

TEST(AudioPCMConverter, SixteenBitMonoAt24kHzPassesThroughUnchanged) {
  const auto fmt = pcmFormat(24'000, 1, SampleType::int16);
  AudioPCMConverter converter(fmt);
  // 7,919 is odd, so its multiples run through all 65,536 residues before repeating; with 72,000
  // samples every 16-bit value occurs. For residues below 32,768 the unsigned subtraction wraps,
  // and the cast brings back the negative value.
  std::vector<std::int16_t> input(24'000 * 3);
  for (std::size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<std::int16_t>((i * 7'919) % 65'536 - 32'768);
  std::vector<std::uint8_t> out;
  // 1,111 does not divide 72,000, so the last buffer has 896 frames and the end iterator has to be
  // limited to the input's size.
  for (std::size_t start = 0; start < input.size(); start += 1'111) {
    std::vector<std::int16_t> chunk(input.begin() + start,
                                    input.begin() + std::min(input.size(), start + 1'111));
    const auto bytes = converter.convert(interleavedView(fmt, chunk));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  const auto tail = converter.finish();
  out.insert(out.end(), tail.begin(), tail.end());
  EXPECT_EQ(samplesOf(out), input);
}

TEST(AudioPCMConverter, KnownSineComesOutAsTheSameSineAt24kHz) {
  // A 1 kHz sine at half scale, stereo 48 kHz float with equal channels. Away
  // from the stream's two edges (where the filter meets the abrupt start and
  // end) every output sample lies within 2 LSB of the ideal sine sampled at
  // 24 kHz: no delay, no gain change, no drift.
  const auto fmt = pcmFormat(48'000, 2, SampleType::float32);
  AudioPCMConverter converter(fmt);
  // The peak of 0.5 is 16,384 in 16-bit units, far from the clipping limits, so clipping cannot
  // hide a gain error.
  const auto signal = [](double t) { return 0.5 * std::sin(2 * std::numbers::pi * 1'000 * t); };
  std::vector<std::uint8_t> out;
  const std::size_t total = 48'000 * 2;
  for (std::size_t start = 0; start < total; start += 480) {
    std::vector<float> stereo(480 * 2);
    for (std::size_t i = 0; i < 480; ++i)
      stereo[i * 2] = stereo[i * 2 + 1] = static_cast<float>(signal((start + i) / 48'000.0));
    const auto bytes = converter.convert(interleavedView(fmt, stereo));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  const auto tail = converter.finish();
  out.insert(out.end(), tail.begin(), tail.end());
  const auto samples = samplesOf(out);
  // 96,000 frames at 48 kHz last 2 s, which is 48,000 samples at 24 kHz.
  ASSERT_EQ(samples.size(), 48'000u);
  // Leaves out 300 samples, 12.5 ms, at each end.
  for (std::size_t k = 300; k + 300 < samples.size(); ++k)
    ASSERT_NEAR(samples[k], signal(k / 24'000.0) * 32'768.0, 2.0) << "sample " << k;
}

TEST(AudioPCMConverter, StereoIsAveragedToMono) {
  // Left carries the signal, right its negation plus a constant: the mix is
  // the constant alone.
  const auto fmt = pcmFormat(24'000, 2, SampleType::int16);
  AudioPCMConverter converter(fmt);
  std::vector<std::int16_t> stereo;
  for (int i = 0; i < 2'400; ++i) {
    // Left lies in -10,000...9,999 and right therefore in -7,999...12,000, so both fit in 16 bits.
    // Each pair adds up to 2,000, a mean of 1,000.
    const auto value = static_cast<std::int16_t>((i * 37) % 20'000 - 10'000);
    stereo.push_back(value);
    stereo.push_back(static_cast<std::int16_t>(2'000 - value));
  }
  auto bytes = converter.convert(interleavedView(fmt, stereo));
  const auto tail = converter.finish();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const auto mono = samplesOf(bytes);
  ASSERT_EQ(mono.size(), 2'400u);
  // Input and output rates are equal here, so even the first and last samples are held to the
  // exact value.
  for (const auto sample : mono) ASSERT_EQ(sample, 1'000);
}

TEST(AudioPCMConverter, EverySampleTypeAndLayoutMixesToTheMean) {
  // Channel c ramps from 0 to level(c) over the buffer; the mix is the mean
  // ramp, for every sample type, channel count and layout the converter
  // reads. (A ramp shows a mix that reads the frames with the wrong stride.)
  const auto level = [](std::uint32_t channel) { return 0.5 - 0.125 * channel; };
  const SampleType types[] = {SampleType::float32, SampleType::float64, SampleType::int16,
                              SampleType::int32};
  for (const SampleType type : types) {
    for (const bool interleaved : {true, false}) {
      for (std::uint32_t channels = 1; channels <= 8; ++channels) {
        SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(type) << ", " << channels
                                          << " channels, interleaved " << interleaved);
        const auto fmt = pcmFormat(48'000, channels, type, interleaved);
        const std::size_t frames = 4'800;
        const std::size_t size = bytesPerSample(type);
        // One plane for all channels, or one for each. The planes are plain bytes so that the same
        // code can fill them with any of the four sample types.
        std::vector<std::vector<std::uint8_t>> planes(interleaved ? 1 : channels);
        for (auto& plane : planes) plane.resize(frames * size * (interleaved ? channels : 1));
        double mean = 0;
        for (std::uint32_t c = 0; c < channels; ++c) {
          mean += level(c) / channels;
          for (std::size_t f = 0; f < frames; ++f) {
            auto& plane = planes[interleaved ? 0 : c];
            // Interleaved, channel c of frame f is sample f × channels + c: with six channels,
            // channel 2 of frame 10 is sample 62. Otherwise the plane already selects the channel
            // and f alone is the index.
            std::uint8_t* at = plane.data() + (interleaved ? f * channels + c : f) * size;
            const double v = level(c) * static_cast<double>(f) / frames;
            if (type == SampleType::float32) {
              const auto x = static_cast<float>(v);
              std::memcpy(at, &x, size);
            } else if (type == SampleType::float64) {
              std::memcpy(at, &v, size);
            } else if (type == SampleType::int16) {
              // The levels run from 0.5 down to -0.375, so the scaled values stay within the
              // integer types. The cast drops the fraction, less than one step of the type.
              const auto x = static_cast<std::int16_t>(v * 32'768);
              std::memcpy(at, &x, size);
            } else {
              const auto x = static_cast<std::int32_t>(v * 2'147'483'648.0);
              std::memcpy(at, &x, size);
            }
          }
        }
        AudioPCMConverter converter(fmt);
        AudioPCMBufferView view;
        view.format = fmt;
        view.frameLength = view.frameCapacity = static_cast<std::uint32_t>(frames);
        for (std::size_t p = 0; p < planes.size(); ++p) view.data[p] = planes[p].data();
        const auto samples = samplesOf(converter.convert(view));
        // The whole buffer is worth 2,400 output samples, but without finish() the resampler may
        // keep some back; sample 1,200 has to be among those returned.
        ASSERT_GT(samples.size(), 1'500u);
        // Output sample 1,200 lies at 0.05 s, which is input frame 2,400, halfway up the ramp. One
        // channel gives 0.5 / 2 × 32,768 = 8,192; eight channels have a mean level of 0.0625 and
        // give 1,024.
        EXPECT_NEAR(samples[1'200], mean / 2 * 32'768, 1);
      }
    }
  }
}

TEST(AudioPCMConverter, FloatsWhoseSumOverflowsButMeanIsFiniteAreAccepted) {
  // The sum of two such samples does not fit in a float, their mean does: a
  // finite buffer, accepted as ever (what the resampler makes of values this
  // large is its own matter). A NaN beside them is still refused.
  const float huge = std::numeric_limits<float>::max();
  for (const bool interleaved : {true, false}) {
    SCOPED_TRACE(interleaved ? "interleaved" : "one buffer per channel");
    const auto fmt = pcmFormat(48'000, 2, SampleType::float32, interleaved);
    AudioPCMConverter converter(fmt);
    // One vector serves both layouts: interleaved it is 480 pairs behind data[0], otherwise the
    // first 480 samples are one channel and the rest the other.
    std::vector<float> samples(480 * 2, huge);
    AudioPCMBufferView view;
    view.format = fmt;
    view.frameLength = view.frameCapacity = 480;
    view.data[0] = samples.data();
    view.data[1] = samples.data() + 480;
    // The float sum is infinite, so the converter has to mix again in double, where twice the
    // largest float halves back to it.
    EXPECT_EQ(failureOf([&] { converter.convert(view); }), std::nullopt);
    EXPECT_EQ(converter.inputSamples(), 480u);
    samples[400] = -huge;
    // Interleaved, samples 400 and 401 are the two channels of frame 200; otherwise they are
    // frames 401 and its neighbour in the first plane. Either way the NaN reaches one mean, and
    // that refuses the whole buffer.
    samples[401] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(failureOf([&] { converter.convert(view); }), Kind::invalidPCM);
    // Frames are counted only after the mix has been accepted, so the count stays at the first
    // buffer's 480.
    EXPECT_EQ(converter.inputSamples(), 480u);
  }
}

TEST(AudioPCMConverter, DiscreteChannelsAreAveragedBeforeResampling) {
  // Six discrete channels, channel c = signal × (c + 1) / 3.5, average = the
  // signal itself: the output must equal that of a mono converter fed the
  // signal, sample for sample.
  const auto signal = [](std::size_t i) {
    return static_cast<float>(0.4 * std::sin(i * 0.01) + 0.1 * std::cos(i * 0.37));
  };
  // Uses the same buffer length as the loop below, so both converters get their input in equal
  // steps.
  const auto reference = convertMono(48'000, 48'000, 4'800, signal);

  AudioPCMConverter converter(discrete(6));
  std::vector<std::vector<float>> planes(6, std::vector<float>(4'800));
  std::vector<std::uint8_t> out;
  for (std::size_t start = 0; start < 48'000; start += 4'800) {
    AudioPCMBufferView view;
    view.format = discrete(6);
    view.frameLength = view.frameCapacity = 4'800;
    // The factors 1/3.5 to 6/3.5 add up to 21/3.5 = 6, so dividing by six channels gives back the
    // signal.
    for (std::size_t c = 0; c < 6; ++c) {
      for (std::size_t i = 0; i < 4'800; ++i)
        planes[c][i] = static_cast<float>(signal(start + i) * (c + 1) / 3.5);
      view.data[c] = planes[c].data();
    }
    const auto bytes = converter.convert(view);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  const auto tail = converter.finish();
  out.insert(out.end(), tail.begin(), tail.end());
  const auto mixed = samplesOf(out);
  ASSERT_EQ(mixed.size(), reference.size());
  // Each channel is rounded to float on its own, so the mean can differ from the signal in its
  // last bits and tip a 16-bit rounding; one step is allowed for that.
  for (std::size_t k = 0; k < mixed.size(); ++k)
    ASSERT_NEAR(mixed[k], reference[k], 1) << "sample " << k;
}

TEST(AudioPCMConverter, TotalOutputIsExactForEveryRateAndBufferSize) {
  // Buffers of 22,050 frames at 44.1 kHz and 96,000 at 192 kHz last exactly 0.5 s, the longest
  // accepted; the latter also fill the mix scratch. 192,001 frames in such buffers leave a last
  // one of a single frame.
  const struct {
    double rate;
    std::size_t frames;
    std::size_t chunk;
  } cases[] = {
      {44'100, 44'100, 22'050},   {44'100, 100'003, 441},
      {48'000, 100'003, 1'024},   {8'000, 7, 7},
      {11'025, 100'003, 512},     {16'000, 48'001, 160},
      {22'050, 99'999, 2'205},    {32'000, 32'001, 333},
      {88'200, 100'003, 4'410},   {96'000, 96'007, 960},
      {192'000, 192'001, 96'000}, {47'999, 100'003, 479},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto samples =
        convertMono(c.rate, c.frames, c.chunk, [](std::size_t i) { return (i % 100) / 200.0f; });
    // The count is rounded down once for the whole stream: 100,003 frames at 44.1 kHz are worth
    // 54,423.4 samples, so 54,423 are expected, while 7 frames at 8 kHz give exactly 21.
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(std::floor(c.frames * 24'000.0 / c.rate)));
  }
}

TEST(AudioPCMConverter, NoDriftOverFiveMinutesOfSmallBuffers) {
  // 5 minutes of 44.1 kHz in 10 ms buffers: exactly 7,200,000 samples.
  const auto samples = convertMono(44'100, 44'100 * 300, 441, [](std::size_t) { return 0.0f; });
  EXPECT_EQ(samples.size(), 24'000u * 300);
}

TEST(AudioPCMConverter, RefusesUnusableBuffers) {
  const auto fmt = pcmFormat(48'000, 2, SampleType::float32);
  AudioPCMConverter converter(fmt);
  // 24,001 frames at 48 kHz are one more than 0.5 s holds; the 24,000 below last exactly 0.5 s and
  // are accepted.
  std::vector<float> justOverHalfSecond(24'001 * 2);
  EXPECT_EQ(failureOf([&] { converter.convert(interleavedView(fmt, justOverHalfSecond)); }),
            Kind::invalidPCM);
  std::vector<float> halfSecond(24'000 * 2);
  EXPECT_NO_THROW(converter.convert(interleavedView(fmt, halfSecond)));
  EXPECT_EQ(converter.inputSamples(), 24'000u);

  // Each of the next three views is the accepted buffer with one thing spoiled, so the refusal can
  // come only from that.
  auto empty = interleavedView(fmt, halfSecond);
  empty.frameLength = 0;
  EXPECT_EQ(failureOf([&] { converter.convert(empty); }), Kind::invalidPCM);
  auto overCapacity = interleavedView(fmt, halfSecond);
  overCapacity.frameCapacity = overCapacity.frameLength - 1;
  EXPECT_EQ(failureOf([&] { converter.convert(overCapacity); }), Kind::invalidPCM);
  auto noData = interleavedView(fmt, halfSecond);
  noData.data[0] = nullptr;
  EXPECT_EQ(failureOf([&] { converter.convert(noData); }), Kind::invalidPCM);

  std::vector<float> poisoned(480 * 2, 0.25f);
  // Sample 311 is the second channel of frame 155: one bad value in the middle of 480 frames has
  // to refuse them all.
  poisoned[311] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(failureOf([&] { converter.convert(interleavedView(fmt, poisoned)); }),
            Kind::invalidPCM);
  poisoned[311] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(failureOf([&] { converter.convert(interleavedView(fmt, poisoned)); }),
            Kind::invalidPCM);
  EXPECT_EQ(converter.inputSamples(), 24'000u);  // refused buffers are not counted

  const auto mono = pcmFormat(48'000, 1, SampleType::float32);
  std::vector<float> other(480);
  EXPECT_EQ(failureOf([&] { converter.convert(interleavedView(mono, other)); }),
            Kind::inputFormatChanged);
  auto otherRate = interleavedView(fmt, halfSecond);
  // 24,000 frames at 44.1 kHz would also be longer than 0.5 s. The kind expected here shows that
  // the format is compared before the length.
  otherRate.format.sampleRate = 44'100;
  EXPECT_EQ(failureOf([&] { converter.convert(otherRate); }), Kind::inputFormatChanged);

  // The stream is still whole after the refusals.
  converter.finish();
  // Only the one accepted buffer counts: 24,000 frames at 48 kHz make 12,000 samples.
  EXPECT_EQ(converter.emittedSamples(), 12'000u);
  // After the end the two calls fail differently: a second finish() is a wrong state, a further
  // buffer is invalid PCM.
  EXPECT_EQ(failureOf([&] { converter.finish(); }), Kind::invalidState);
  EXPECT_EQ(failureOf([&] { converter.convert(interleavedView(fmt, halfSecond)); }),
            Kind::invalidPCM);
}

TEST(AudioPCMConverter, ClipsOutOfRangeFloatInput) {
  const auto fmt = pcmFormat(24'000, 1, SampleType::float64);
  AudioPCMConverter converter(fmt);
  // Float input may lie outside [-1, 1]. It is accepted as long as it is finite, and clipped only
  // when the output is quantised.
  std::vector<double> loud(2'400, 3.0);
  std::vector<double> quiet(2'400, -3.0);
  auto bytes = converter.convert(interleavedView(fmt, loud));
  const auto more = converter.convert(interleavedView(fmt, quiet));
  bytes.insert(bytes.end(), more.begin(), more.end());
  const auto tail = converter.finish();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const auto samples = samplesOf(bytes);
  ASSERT_EQ(samples.size(), 4'800u);
  // Each level lasts 2,400 samples. Indices 1,000 and 3,800 lie at least 1,000 samples from the
  // step between them and from both ends of the stream, where the filter could ring. The upper
  // limit is 32,767 because 32,768 does not fit in 16 bits.
  EXPECT_EQ(samples[1'000], 32'767);
  EXPECT_EQ(samples[3'800], -32'768);
}

}  // namespace

namespace resample_in_place_test {

// One buffer of `frames` frames of `format`, every channel a slightly
// different sine of amplitude 1.2 (so the quantiser clips too), starting at
// frame `first`; interleaved in one plane or one plane per channel.
struct Buffer {
  // Both forms are filled, but the view uses only the one that fits the format.
  std::vector<std::vector<float>> floats;
  std::vector<std::vector<std::int16_t>> shorts;
  // Points into the vectors above. Moving a Buffer keeps their storage and so the pointers; a
  // copy's view would still point at the original's samples.
  AudioPCMBufferView view;
};

Buffer buffer(const AudioFormat& format, std::size_t first, std::size_t frames) {
  Buffer made;
  const std::uint32_t channels = format.channelCount;
  const std::uint32_t planes = format.interleaved ? 1 : channels;
  const std::size_t perPlane = format.interleaved ? frames * channels : frames;
  made.floats.assign(planes, std::vector<float>(perPlane));
  made.shorts.assign(planes, std::vector<std::int16_t>(perPlane));
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
      // Time counts from the start of the stream, so buffers made with a growing `first` join into
      // one continuous signal. The channels differ by 30 Hz, so a mix that leaves one out or swaps
      // frames changes the result.
      const double value = 1.2 * std::sin(2 * std::numbers::pi * (440.0 + 30 * channel) *
                                          static_cast<double>(first + frame) / format.sampleRate);
      const std::uint32_t plane = format.interleaved ? 0 : channel;
      const std::size_t at = format.interleaved ? frame * channels + channel : frame;
      made.floats[plane][at] = static_cast<float>(value);
      // Limited before scaling, because 1.2 × 32,767 is about 39,320 and does not fit in 16 bits.
      // The float form keeps its overshoot.
      made.shorts[plane][at] = static_cast<std::int16_t>(std::clamp(value, -1.0, 0.99997) * 32'767);
    }
  }
  made.view.format = format;
  made.view.frameLength = made.view.frameCapacity = static_cast<std::uint32_t>(frames);
  for (std::uint32_t plane = 0; plane < planes; ++plane) {
    // Every type other than int16 is given the float storage, so the format has to be float32 or
    // int16.
    if (format.sampleType == SampleType::int16)
      made.view.data[plane] = made.shorts[plane].data();
    else
      made.view.data[plane] = made.floats[plane].data();
  }
  return made;
}

}  // namespace resample_in_place_test

namespace {

TEST(AudioPCMConverter, ResampledSamplesQuantiseToExactlyTheConvertedBytes) {
  // Lengths both repeat and change, so the figures the converter keeps for the latest length are
  // reused as well as worked out anew. Buffers of 1, 3, 7 or 17 frames may yield little or no
  // output.
  const struct {
    AudioFormat format;
    std::vector<std::size_t> lengths;
  } cases[] = {
      {pcmFormat(48'000, 2, SampleType::float32), {480, 480, 17, 1'024, 480}},
      {pcmFormat(44'100, 1, SampleType::int16), {441, 441, 1, 4'410, 333}},
      {pcmFormat(48'000, 2, SampleType::float32, false), {480, 960, 3, 480}},
      {discrete(4), {480, 512, 480}},
      {pcmFormat(16'000, 1, SampleType::float32), {160, 7, 160, 1'600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format.sampleRate) + " Hz, " +
                 std::to_string(c.format.channelCount) + " channels");
    // Two converters are needed: each call advances the resampler, so one object could not process
    // the same buffer twice from the same state.
    AudioPCMConverter converted(c.format);
    AudioPCMConverter resampled(c.format);
    std::size_t first = 0;
    for (const std::size_t length : c.lengths) {
      const auto input = resample_in_place_test::buffer(c.format, first, length);
      first += length;
      const auto expected = converted.convert(input.view);
      // The span lies in the converter's own buffer and has to be quantised before the next call
      // on `resampled`.
      const auto samples = resampled.resampleInPlace(input.view);
      std::vector<std::uint8_t> bytes(samples.size() * 2);
      AudioSampleKernels::best().quantise(samples.data(), samples.size(), bytes.data());
      EXPECT_EQ(bytes, expected);
      EXPECT_EQ(resampled.emittedSamples(), converted.emittedSamples());
    }
    // Equal tails show that both paths left the resampler and the emitted count in the same state.
    EXPECT_EQ(resampled.finish(), converted.finish());
    EXPECT_EQ(resampled.emittedSamples(), converted.emittedSamples());
  }
}

TEST(AudioPCMConverter, ResamplingRefusesWhatConversionRefuses) {
  AudioPCMConverter converter(pcmFormat(48'000, 2, SampleType::float32));
  auto input = resample_in_place_test::buffer(converter.inputFormat(), 0, 480);
  // The view points into this storage, so the change reaches it. Sample 7 is the second channel of
  // frame 3.
  input.floats[0][7] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(failureOf([&] { converter.resampleInPlace(input.view); }), Kind::invalidPCM);
  EXPECT_EQ(converter.inputSamples(), 0u);
  // The copied view still points at the NaN, so this kind of failure shows that the format is
  // tested before the samples.
  AudioPCMBufferView other = input.view;
  other.format.sampleRate = 44'100;
  EXPECT_EQ(failureOf([&] { converter.resampleInPlace(other); }), Kind::inputFormatChanged);
  converter.finish();
  // With the NaN gone, the finished stream is the only reason left to refuse the buffer.
  input.floats[0][7] = 0;
  EXPECT_EQ(failureOf([&] { converter.resampleInPlace(input.view); }), Kind::invalidPCM);
}

}  // namespace
}  // namespace norvale
