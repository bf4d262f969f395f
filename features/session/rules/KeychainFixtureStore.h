#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvale {

class GenericPasswordStore;
struct GenericPasswordItem;

// One secret-store item seen through three calls, for the self-test probe:
// `read` gives the value or nothing when there is no item, `create` adds the
// item and must fail when it already exists (it never overwrites), `remove`
// deletes it. Each call may throw. A plain value; the callbacks carry
// whatever they capture.
class KeychainFixtureStore {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Read = std::function<std::optional<Bytes>()>;
  using Create = std::function<void(const Bytes&)>;
  using Remove = std::function<void()>;

  KeychainFixtureStore(Read read, Create create, Remove remove);

  // Over one generic-password item: a status other than success (or, for
  // read and remove, "no such item") throws KeychainFailure; a failure
  // without a status passes SecretStoreError through. Shares the store.
  static KeychainFixtureStore genericPassword(std::shared_ptr<GenericPasswordStore> store,
                                              GenericPasswordItem item);

  const Read& read() const { return read_; }
  const Create& create() const { return create_; }
  const Remove& remove() const { return remove_; }

 private:
  Read read_;
  Create create_;
  Remove remove_;
};

}  // namespace norvale
