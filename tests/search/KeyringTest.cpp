// The password store on a real keyring: gnome-keyring-daemon in a private
// D-Bus session, set up by tests/search/keyring-test, which sets
// QEB_KEYRING_TEST. Run alone, these tests skip: they never touch the
// user's own keyring.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/SecretStoreFallback.h"
#include "platform/SecretStoreLibsecret.h"

namespace {

// The one password used by all tests. It only ever goes into the private test keyring.
constexpr const char* kPassword = "Gavel-42-secret";

class Keyring : public ::testing::Test {
 protected:
  // Skipping in SetUp means no test body runs, so nothing reaches a keyring without the variable.
  void SetUp() override {
    if (std::getenv("QEB_KEYRING_TEST") == nullptr) {
      GTEST_SKIP() << "runs under tests/search/keyring-test (a private keyring daemon)";
    }
  }
};

// The attributes and label of the one item of this server, as any other
// program of the Secret Service sees them.
std::string ItemDescription(const std::string& server) {
  GError* error = nullptr;
  // The table has no free functions and borrows its keys and values, so server's string must
  // outlive it. It does, since the table is released before returning.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("server"), const_cast<char*>(server.c_str()));
  // SECRET_SERVICE_NONE asks for a plain connection, without opening a session or loading
  // collections.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  // EXPECT, not ASSERT, because a fatal assertion cannot return from a function that returns a
  // string.
  EXPECT_EQ(error, nullptr);
  GList* items =
      secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  std::string description;
  int count = 0;
  // Each item adds its label and four attributes, and a missing attribute shows as an empty value.
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    ++count;
    gchar* label = secret_item_get_label(item);
    description += std::string("label=") + label;
    g_free(label);
    GHashTable* attrs = secret_item_get_attributes(item);
    for (const char* name : {"xdg:schema", "server", "user", "type"}) {
      const auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, name));
      description += std::string(";") + name + "=" + (v != nullptr ? v : "");
    }
    g_hash_table_unref(attrs);
  }
  // g_list_free_full drops the reference of each item as well as the list.
  g_list_free_full(items, g_object_unref);
  if (service != nullptr) g_object_unref(service);
  // The count comes first, so "1:" means exactly one matching item.
  return std::to_string(count) + ":" + description;
}

TEST_F(Keyring, StoresLooksUpReplacesAndRemoves) {
  SecretStoreLibsecret store;
  const SecretStore::Key key{"https://vex.example/vex/Search.htm", "clerk"};
  std::string secret, why;
  // A lookup with nothing stored is kNotFound, not an error.
  EXPECT_EQ(store.Lookup(key, &secret, &why), SecretStore::Result::kNotFound) << why;
  ASSERT_EQ(store.Store(key, kPassword, &why), SecretStore::Result::kOk) << why;
  EXPECT_EQ(store.Lookup(key, &secret, &why), SecretStore::Result::kOk) << why;
  EXPECT_EQ(secret, kPassword);
  // The item QtKeychain reads with service = the address, key = the user.
  EXPECT_EQ(ItemDescription(key.server),
            "1:label=QEB Player: clerk at https://vex.example/vex/Search.htm;"
            "xdg:schema=org.qt.keychain;server=https://vex.example/vex/Search.htm;user=clerk;"
            "type=plaintext");
  // Another user, another item; storing again replaces.
  EXPECT_EQ(store.Lookup({key.server, "judge"}, &secret, &why), SecretStore::Result::kNotFound);
  ASSERT_EQ(store.Store(key, "changed", &why), SecretStore::Result::kOk);
  EXPECT_EQ(store.Lookup(key, &secret, &why), SecretStore::Result::kOk);
  EXPECT_EQ(secret, "changed");
  // Storing under the same key replaced the item, so there is still only one.
  EXPECT_EQ(ItemDescription(key.server).substr(0, 2), "1:");
  EXPECT_EQ(store.Remove(key, &why), SecretStore::Result::kOk);
  EXPECT_EQ(store.Lookup(key, &secret, &why), SecretStore::Result::kNotFound);
  // Removing an item that is already gone still returns kOk.
  EXPECT_EQ(store.Remove(key, &why), SecretStore::Result::kOk);
}

TEST_F(Keyring, DefaultStoreIsTheKeyringWithoutANotice) {
  // When the keyring is reachable, the default store is persistent, gives no notice and is named
  // "keyring".
  std::unique_ptr<SecretStore> store = SecretStoreFallback::MakeDefault();
  const SecretStore::Key key{"http://127.0.0.1:9/x", "clerk"};
  std::string why;
  ASSERT_EQ(store->Store(key, kPassword, &why), SecretStore::Result::kOk) << why;
  EXPECT_TRUE(store->Persistent());
  EXPECT_EQ(store->Notice(), "");
  EXPECT_EQ(store->Name(), "keyring");
  // Another process (a fresh store) reads it.
  std::string secret;
  // A separate store object finds the password, so it lives in the daemon, not in the store that
  // wrote it.
  EXPECT_EQ(SecretStoreLibsecret().Lookup(key, &secret, &why), SecretStore::Result::kOk);
  EXPECT_EQ(secret, kPassword);
  // Cleanup, so the item does not outlive this test.
  store->Remove(key, &why);
}

TEST(KeyringAbsent, NoSessionBusMeansSessionMemoryWithANotice) {
  // The test only runs with no keyring variable, no bus address and no XDG_RUNTIME_DIR, where no
  // session bus can be found.
  if (std::getenv("QEB_KEYRING_TEST") != nullptr) GTEST_SKIP() << "a keyring is running";
  // Only meaningful where no bus can be found at all.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) GTEST_SKIP() << "a session bus is set";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr) GTEST_SKIP() << "a session bus may be at XDG_RUNTIME_DIR";
  // The fallback wraps the keyring store. When that cannot reach a bus, Store still returns kOk
  // but keeps the password in memory only, reports Persistent() false and gives a notice.
  SecretStoreFallback store(std::make_unique<SecretStoreLibsecret>());
  std::string why;
  ASSERT_EQ(store.Store({"http://h/x", "u"}, kPassword, &why), SecretStore::Result::kOk) << why;
  EXPECT_FALSE(store.Persistent());
  EXPECT_NE(store.Notice().find("kept for this session only"), std::string::npos) << store.Notice();
  std::string secret;
  EXPECT_EQ(store.Lookup({"http://h/x", "u"}, &secret, &why), SecretStore::Result::kOk);
  EXPECT_EQ(secret, kPassword);
}

}  // namespace
