/*
 * Runs the shared store contract against the in-memory store; each test gets a new, empty one from
 * the factory, which never returns null, so none is skipped.
 */
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/secrets/GenericPasswordStoreContractTest.h"

namespace norvale {

INSTANTIATE_TEST_SUITE_P(Fake, GenericPasswordStoreContract,
                         testing::Values(GenericPasswordStoreFactory{
                             "InMemory",
                             [] { return std::make_shared<FakeGenericPasswordStore>(); }, ""}),
                         generatedName);

}  // namespace norvale
