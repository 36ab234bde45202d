#include "platform/SecretStore.h"

#include <mutex>

#include "platform/SecretStoreFallback.h"

namespace {

std::mutex gSharedMutex;
std::unique_ptr<SecretStore> gShared;

}  // namespace

SecretStore::~SecretStore() = default;

std::string SecretStore::Label(const Key& key) {
  return "QEB Player: " + key.user + " at " + key.server;
}

SecretStore& SecretStore::Shared() {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  if (!gShared) gShared = SecretStoreFallback::MakeDefault();
  return *gShared;
}

std::unique_ptr<SecretStore> SecretStore::SetShared(std::unique_ptr<SecretStore> store) {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  std::swap(gShared, store);
  return store;
}
