#pragma once
// Where the player keeps a password (the search server's) instead of the
// settings text: the user's keyring through the Secret Service, or, when no
// keyring service can be reached, the memory of the running process (the
// caller is told: Persistent() answers false and Notice() says why).
//
// An item is named after the server address and the user name. In the
// keyring it has the attributes server = the address, user = the user
// name and type = "plaintext" (the schema "org.qt.keychain" that
// QtKeychain uses), so the window's QtKeychain job with service = the
// address and key = the user name reaches the same item.
//
// Back-ends: SecretStoreLibsecret (the keyring; built where libsecret is
// installed) and SecretStoreSession (memory); SecretStoreFallback chooses
// between them at run time. Shared() is the process's store.
//
// Threads: one thread at a time per store (keyring calls block for a
// D-Bus round trip; they are made on the main thread, which the user
// is waiting on anyway when a password is asked for or saved).

#include <memory>
#include <string>

class SecretStore {
 public:
  struct Key {
    std::string server;  // the server's address as the settings hold it
    std::string user;
  };

  enum class Result {
    kOk,
    kNotFound,     // Lookup: no item (the secret is left empty)
    kUnreachable,  // no keyring service answered (why says so)
    kFailed,       // the service refused (why says so)
  };

  SecretStore() = default;
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;
  virtual ~SecretStore();

  // "keyring", "session memory"...
  virtual std::string Name() const = 0;
  // What is stored outlives the process.
  virtual bool Persistent() const = 0;
  // Empty, or why the store is not the keyring ("No keyring service is
  // reachable (...); the password is kept for this session only.").
  virtual std::string Notice() const { return {}; }

  virtual Result Lookup(const Key& key, std::string* secret, std::string* why) = 0;
  // Replaces the item's secret (or makes the item).
  virtual Result Store(const Key& key, const std::string& secret, std::string* why) = 0;
  // Removing an item that is not there is kOk.
  virtual Result Remove(const Key& key, std::string* why) = 0;

  // "QEB Player: USER at SERVER", the keyring item's label.
  static std::string Label(const Key& key);

  // The process's store: the keyring, falling back to session memory.
  // Made on first use.
  static SecretStore& Shared();
  // Replaces the process's store (tests, or a program that wants memory
  // only); answers the previous one.
  static std::unique_ptr<SecretStore> SetShared(std::unique_ptr<SecretStore> store);
};
