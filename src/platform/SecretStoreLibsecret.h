#pragma once
// The user's keyring through the Secret Service (libsecret), in the
// default collection. Items carry the schema "org.qt.keychain" with the
// attributes server, user and type = "plaintext" (see SecretStore).
//
// A call that finds no session bus or no Secret Service on it answers
// kUnreachable; one the service refuses (a locked keyring whose unlocking
// was dismissed, a protocol error) answers kFailed. Each call waits for
// the service (libsecret's synchronous calls).
//
// Threads: one thread at a time.

#include <string>

#include "platform/SecretStore.h"

class SecretStoreLibsecret : public SecretStore {
 public:
  std::string Name() const override { return "keyring"; }
  bool Persistent() const override { return true; }
  Result Lookup(const Key& key, std::string* secret, std::string* why) override;
  Result Store(const Key& key, const std::string& secret, std::string* why) override;
  Result Remove(const Key& key, std::string* why) override;
};
