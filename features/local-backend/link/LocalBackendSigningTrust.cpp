/*
 * Checks a team id, then builds one requirement text for the app and one for the helper, differing
 * only in the identifier.
 */
#include "features/local-backend/link/LocalBackendSigningTrust.h"

#include "features/local-backend/link/LocalBackendServiceTrustFailure.h"
#include "features/local-backend/records/LocalBackendDescriptor.h"

namespace norvale {

namespace {
// Inserts both values between quotes without escaping them. For team ABCDE12345 the text ends in
// leaf[subject.OU] = "ABCDE12345" and identifier "...".
std::string requirement(const std::string& teamID, std::string_view identifier) {
  std::string text =
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
      "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
      "leaf[subject.OU] = ";
  text += '"';
  text += teamID;
  text += "\" and identifier \"";
  text += identifier;
  text += '"';
  return text;
}
}  // namespace

LocalBackendSigningTrust LocalBackendSigningTrust::make(std::string teamID) {
  bool valid = teamID.size() == 10;
  // ABCDE12345 passes and abcde12345 does not. This also keeps quotes and spaces in a team id out
  // of the requirement text.
  for (char c : teamID) valid = valid && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (!valid)
    throw LocalBackendServiceTrustFailure(LocalBackendServiceTrustFailure::Kind::signatureRejected);
  LocalBackendSigningTrust trust;
  trust.guiRequirement_ = requirement(teamID, LocalBackendDescriptor::appIdentifier);
  trust.helperRequirement_ = requirement(teamID, LocalBackendDescriptor::helperIdentifier);
  // Moved last, because both requirement calls above still read teamID.
  trust.teamID_ = std::move(teamID);
  return trust;
}

}  // namespace norvale
