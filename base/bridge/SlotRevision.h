#pragma once

#include <cstdint>

namespace norvale {

// The number a source of a shell slot hands the publisher with its slot. The
// source bumps it whenever the slot it would build comes out different, and
// the publisher builds, compares and sends a slot again only when its number
// moved. Every number is drawn from one sequence for the whole program, so a
// source made anew (a new coordinator, a new owner) never repeats a number
// the publisher still holds from the one it replaced. Copyable: a copy
// stands for the same state until either is bumped.
class SlotRevision {
 public:
  SlotRevision() : value_(next()) {}

  void bump() { value_ = next(); }
  std::uint64_t value() const { return value_; }

  bool operator==(const SlotRevision&) const = default;

 private:
  static std::uint64_t next();

  std::uint64_t value_;
};

}  // namespace norvale
