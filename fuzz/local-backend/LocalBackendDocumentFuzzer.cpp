// Decodes one local backend document (chosen at build time: 1 request,
// 2 reply, 3 installation descriptor) and checks the decoders' promises: a
// refusal is one of the record's own failures, and an accepted request or
// reply writes back to bytes that decode to an equal value; a descriptor's
// digest is over its bytes as given.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/crypto/Sha256.h"
#include "base/json/StrictJSONFailure.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendDescriptor.h"
#include "features/local-backend/records/LocalBackendReply.h"
#include "features/local-backend/records/LocalBackendRequest.h"

namespace {

template <class Record>
void roundTrip(std::string_view data) {
  try {
    const Record record = Record::decode(data);
    if (!(Record::decode(record.encoded()) == record)) std::abort();
  } catch (const norvale::LocalBackendCoreFailure&) {
  } catch (const norvale::StrictJSONFailure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
#if NORVALE_FUZZ_DOCUMENT == 1
  roundTrip<norvale::LocalBackendRequest>(data);
#elif NORVALE_FUZZ_DOCUMENT == 2
  roundTrip<norvale::LocalBackendReply>(data);
#else
  try {
    const auto descriptor = norvale::LocalBackendDescriptor::decode(data);
    if (descriptor.sha256() != norvale::crypto::sha256Hex(data) || descriptor.data() != data)
      std::abort();
  } catch (const norvale::LocalBackendCoreFailure& failure) {
    if (failure.kind() != norvale::LocalBackendCoreFailure::Kind::invalidDescriptor) std::abort();
  }
#endif
  return 0;
}
