/*
 * Keeps the list of pending finals and the frozen batch size in step: whatever drops leading
 * entries also ends the batch. Proofs are wiped both when an entry is destroyed and when it is
 * overwritten.
 */
#include "features/recording/direct-stt/DirectSttFinalBuffer.h"

#include <algorithm>

#include "features/recording/direct-stt/DirectSttGrant.h"

namespace norvale {

DirectSttFinalBuffer::Final& DirectSttFinalBuffer::Final::operator=(const Final& other) {
  if (this == &other) return *this;
  wipeSecret(grantProof);
  grantID = other.grantID;
  grantProof = other.grantProof;
  utteranceID = other.utteranceID;
  row = other.row;
  return *this;
}

DirectSttFinalBuffer::Final::~Final() {
  wipeSecret(grantProof);
}

bool DirectSttFinalBuffer::holds(const std::string& utteranceID) const {
  return std::any_of(pending.begin(), pending.end(),
                     [&](const Final& final) { return final.utteranceID == utteranceID; });
}

void DirectSttFinalBuffer::removeFront(std::size_t count) {
  // Erasing shifts later entries down by assignment, which wipes the proofs they replace. With 3
  // pending, a count of 5 removes 3.
  pending.erase(pending.begin(),
                pending.begin() + static_cast<std::ptrdiff_t>(std::min(count, pending.size())));
  sentCount.reset();
}

void DirectSttFinalBuffer::clear() {
  pending.clear();
  sentCount.reset();
}

}  // namespace norvale
