#pragma once
// The keyring while it answers, session memory once it does not: the first
// call that finds no keyring service switches to memory for the rest of
// the run (what that call wanted is done there), and Notice() then says
// so. A secret the service refuses to store (kFailed) is kept in memory
// too, with its own notice; Notice() is never cleared.
//
// Threads: one thread at a time.

#include <memory>
#include <string>

#include "platform/SecretStore.h"
#include "platform/SecretStoreSession.h"

class SecretStoreFallback : public SecretStore {
 public:
  // keyring may be null (no keyring back-end built): memory from the
  // start, with the notice.
  explicit SecretStoreFallback(std::unique_ptr<SecretStore> keyring);

  // The keyring back-end this build has, behind the fallback.
  static std::unique_ptr<SecretStore> MakeDefault();

  std::string Name() const override;
  bool Persistent() const override;
  std::string Notice() const override { return notice_; }
  Result Lookup(const Key& key, std::string* secret, std::string* why) override;
  Result Store(const Key& key, const std::string& secret, std::string* why) override;
  Result Remove(const Key& key, std::string* why) override;

 private:
  // After a keyring call: on kUnreachable, switch to memory (keeping why).
  bool SwitchedAfter(Result result, const std::string& why);

  std::unique_ptr<SecretStore> keyring_;
  SecretStoreSession session_;
  bool useSession_ = false;
  std::string notice_;
};
