#include "platform/SecretStoreFallback.h"

#include "WinCommon/RMDMac.h"

#ifdef QEB_HAVE_LIBSECRET
#include "platform/SecretStoreLibsecret.h"
#endif

namespace {

std::string SessionNotice(const std::string& why) {
  return "No keyring service is reachable" + (why.empty() ? std::string() : " (" + why + ")") +
         "; the password is kept for this session only.";
}

}  // namespace

SecretStoreFallback::SecretStoreFallback(std::unique_ptr<SecretStore> keyring)
    : keyring_(std::move(keyring)) {
  if (!keyring_) {
    useSession_ = true;
    notice_ = SessionNotice("this build has no keyring support");
  }
}

std::unique_ptr<SecretStore> SecretStoreFallback::MakeDefault() {
#ifdef QEB_HAVE_LIBSECRET
  return std::make_unique<SecretStoreFallback>(std::make_unique<SecretStoreLibsecret>());
#else
  return std::make_unique<SecretStoreFallback>(nullptr);
#endif
}

std::string SecretStoreFallback::Name() const {
  return useSession_ ? session_.Name() : keyring_->Name();
}

bool SecretStoreFallback::Persistent() const {
  return !useSession_ && keyring_->Persistent();
}

bool SecretStoreFallback::SwitchedAfter(Result result, const std::string& why) {
  if (result != Result::kUnreachable) return false;
  useSession_ = true;
  notice_ = SessionNotice(why);
  RMDMac::Instance().Printf(0, "!!!SecretStore: %s", notice_.c_str());
  return true;
}

SecretStore::Result SecretStoreFallback::Lookup(const Key& key, std::string* secret,
                                                std::string* why) {
  if (!useSession_) {
    std::string reason;
    const Result r = keyring_->Lookup(key, secret, &reason);
    if (!SwitchedAfter(r, reason)) {
      // A secret the keyring refused to take lives in memory.
      if (r == Result::kNotFound) return session_.Lookup(key, secret, why);
      if (why != nullptr) *why = reason;
      return r;
    }
  }
  return session_.Lookup(key, secret, why);
}

SecretStore::Result SecretStoreFallback::Store(const Key& key, const std::string& secret,
                                               std::string* why) {
  if (!useSession_) {
    std::string reason;
    const Result r = keyring_->Store(key, secret, &reason);
    if (r == Result::kOk) {
      session_.Remove(key, nullptr);
      return r;
    }
    if (!SwitchedAfter(r, reason)) {
      notice_ = "The keyring did not take the password" +
                (reason.empty() ? std::string() : " (" + reason + ")") +
                "; it is kept for this session only.";
      RMDMac::Instance().Printf(0, "!!!SecretStore: %s", notice_.c_str());
    }
  }
  return session_.Store(key, secret, why);
}

SecretStore::Result SecretStoreFallback::Remove(const Key& key, std::string* why) {
  if (!useSession_) {
    std::string reason;
    const Result r = keyring_->Remove(key, &reason);
    if (!SwitchedAfter(r, reason)) {
      if (why != nullptr) *why = reason;
      return r;
    }
  }
  return session_.Remove(key, why);
}
