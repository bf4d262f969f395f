#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "features/account/access/InvitationResumePersistence.h"
#include "platform/secrets/GenericPasswordStore.h"

namespace norvale {

class GenericPasswordStore;

// The invitation resume record in the secret store: one item under the
// service "jp.quorel.invitation-resume.v1" and the account origin + "|" +
// actor, written as one replacing store (there is no moment without a
// record, and a failed write leaves the old one). Every call goes through
// `Operations`. The item is readable by any process of the user's session.
// Main thread.
class InvitationResumeStore final : public InvitationResumePersistence {
 public:
  static constexpr char kService[] = "jp.quorel.invitation-resume.v1";

  // Statuses: 0, GenericPasswordStore::itemNotFound, anything else fails.
  struct Operations {
    std::function<std::pair<std::int32_t, std::optional<std::vector<std::uint8_t>>>(
        const GenericPasswordItem&)>
        read;
    // Creates or replaces the item.
    std::function<std::int32_t(const GenericPasswordItem&, std::span<const std::uint8_t>)> store;
    std::function<std::int32_t(const GenericPasswordItem&)> remove;

    // Over a generic-password store: store = update, else add, and update
    // once more when the add finds the item there.
    static Operations over(GenericPasswordStore& store);
  };

  // Throws InvitationResumeFailure(invalidScope) unless the origin is in
  // normalised form and the actor canonical lower-case UUID text.
  InvitationResumeStore(std::string origin, std::string actor, Operations operations);

  std::optional<InvitationResumeRecord> read() override;
  void write(const InvitationResumeRecord& record) override;
  void remove() override;

 private:
  GenericPasswordItem item() const;
  std::string origin_;
  std::string actor_;
  Operations operations_;
};

}  // namespace norvale
