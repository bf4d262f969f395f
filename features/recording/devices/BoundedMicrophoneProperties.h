#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvale {

class MicrophoneObservationBudget;

// Every property read of the microphone catalogue and the automatic choice
// goes through here: the read runs inside the budget's time window (tested
// before and after), its size is bounded and, with a budget, charged to it.
// Whatever the read throws, and every value out of bounds, becomes
// AudioCaptureFailure(deviceUnavailable). Values from the sound server are
// untrusted; strings must be valid UTF-8. One thread at a time; the budget,
// when given, must outlive this.
class BoundedMicrophoneProperties {
 public:
  static constexpr std::size_t maximumIDs = 256;  // a list of at most 1,024 bytes

  explicit BoundedMicrophoneProperties(MicrophoneObservationBudget* budget = nullptr)
      : budget_(budget) {}

  // A 4-byte number.
  std::uint32_t number(const std::function<std::uint32_t()>& read) const;
  // An 8-byte count.
  std::uint64_t count(const std::function<std::uint64_t()>& read) const;
  // A list of at most 256 ids.
  std::vector<std::uint32_t> ids(const std::function<std::vector<std::uint32_t>()>& read) const;
  // A UTF-8 string of at most `maximumUnits` UTF-16 units.
  std::string string(const std::function<std::string()>& read, std::size_t maximumUnits) const;

  // UTF-16 length of valid UTF-8, or nothing for invalid UTF-8.
  static bool utf16Length(const std::string& text, std::size_t* units);

 private:
  template <class T>
  T bounded(const std::function<T()>& read) const;
  void charge(std::int64_t bytes) const;

  MicrophoneObservationBudget* budget_;
};

}  // namespace norvale
