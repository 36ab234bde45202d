#include "platform/SecretStoreLibsecret.h"

#include <libsecret/secret.h>

namespace {

const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.qt.keychain";
    // Items written by QtKeychain and by this class share the attributes,
    // not necessarily the schema name libsecret records.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"type", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The outcome of a failed call, and its reason into why.
SecretStore::Result Failure(GError* error, std::string* why) {
  if (why != nullptr) *why = error != nullptr && error->message != nullptr ? error->message : "";
  // The service's own refusals come in its error domain; anything else
  // (no session bus, nobody owning the service's name) means it is not
  // there.
  const bool refused = error != nullptr && error->domain == SECRET_ERROR;
  if (error != nullptr) g_error_free(error);
  return refused ? SecretStore::Result::kFailed : SecretStore::Result::kUnreachable;
}

}  // namespace

SecretStore::Result SecretStoreLibsecret::Lookup(const Key& key, std::string* secret,
                                                 std::string* why) {
  secret->clear();
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "server",
                                             key.server.c_str(), "user", key.user.c_str(), nullptr);
  if (error != nullptr) return Failure(error, why);
  if (found == nullptr) return Result::kNotFound;
  *secret = found;
  // Wipes the copy libsecret made.
  secret_password_free(found);
  return Result::kOk;
}

SecretStore::Result SecretStoreLibsecret::Store(const Key& key, const std::string& secret,
                                                std::string* why) {
  GError* error = nullptr;
  const std::string label = Label(key);
  const gboolean stored = secret_password_store_sync(
      Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error, "server",
      key.server.c_str(), "user", key.user.c_str(), "type", "plaintext", nullptr);
  if (error != nullptr || !stored) return Failure(error, why);
  return Result::kOk;
}

SecretStore::Result SecretStoreLibsecret::Remove(const Key& key, std::string* why) {
  GError* error = nullptr;
  secret_password_clear_sync(Schema(), nullptr, &error, "server", key.server.c_str(), "user",
                             key.user.c_str(), nullptr);
  if (error != nullptr) return Failure(error, why);
  return Result::kOk;
}
