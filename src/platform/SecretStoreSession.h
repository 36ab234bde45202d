#pragma once
// Secrets in the memory of the running process only: the fallback when no
// keyring service can be reached, and the store of tests.
//
// Threads: one thread at a time.

#include <map>
#include <string>
#include <utility>

#include "platform/SecretStore.h"

class SecretStoreSession : public SecretStore {
 public:
  std::string Name() const override { return "session memory"; }
  bool Persistent() const override { return false; }
  Result Lookup(const Key& key, std::string* secret, std::string* why) override;
  Result Store(const Key& key, const std::string& secret, std::string* why) override;
  Result Remove(const Key& key, std::string* why) override;

 private:
  std::map<std::pair<std::string, std::string>, std::string> items_;
};
