#include "platform/SecretStoreSession.h"

SecretStore::Result SecretStoreSession::Lookup(const Key& key, std::string* secret,
                                               std::string* /*why*/) {
  const auto it = items_.find({key.server, key.user});
  if (it == items_.end()) {
    secret->clear();
    return Result::kNotFound;
  }
  *secret = it->second;
  return Result::kOk;
}

SecretStore::Result SecretStoreSession::Store(const Key& key, const std::string& secret,
                                              std::string* /*why*/) {
  items_[{key.server, key.user}] = secret;
  return Result::kOk;
}

SecretStore::Result SecretStoreSession::Remove(const Key& key, std::string* /*why*/) {
  items_.erase({key.server, key.user});
  return Result::kOk;
}
