#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// The final transcript results of one capture generation's direct sockets
// waiting for upload, oldest first, each with the grant it was produced
// under and its row serialised once, when it was buffered. The recording
// coordinator keeps one per capture generation so that finals outlive the
// socket that produced them.
//
// A batch, once sent, is frozen: `sentCount` leading entries are resent
// exactly as they went (same rows, same key) until a reply settles them, so
// an idempotency key never carries other bytes. The proofs are secrets and
// are wiped when entries go. Main thread only.
class DirectSttFinalBuffer {
 public:
  struct Final {
    std::string grantID;
    std::string grantProof;
    std::string utteranceID;
    // The row as compact JSON text.
    std::string row;

    Final() = default;
    Final(const Final&) = default;
    Final(Final&& other) : Final(static_cast<const Final&>(other)) {}
    Final& operator=(const Final& other);
    Final& operator=(Final&& other) { return *this = static_cast<const Final&>(other); }
    ~Final();
  };

  static constexpr std::size_t capacity = 256;

  std::vector<Final> pending;
  // How many leading entries the last batch sent held; none while no sent
  // batch awaits its outcome.
  std::optional<std::size_t> sentCount;

  bool holds(const std::string& utteranceID) const;
  // Removes `count` leading entries (never more than are pending) and the
  // frozen batch.
  void removeFront(std::size_t count);
  // Empties the buffer (the end of the capture generation).
  void clear();
};

}  // namespace norvale
