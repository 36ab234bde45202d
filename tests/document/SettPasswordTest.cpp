// The search server's password never stays in the settings text: an older
// text's clear password moves to the password store at the first load,
// one set in the record moves there when saving, and with no keyring it
// lives in memory for the session, with a notice.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/Sett.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/SecretStoreFallback.h"
#include "platform/SecretStoreSession.h"

namespace {

constexpr const char* kPassword = "Gavel-42-secret";
constexpr const char* kServer = "https://vex.example/vex/Search.htm";

// A keyring back-end that is never there, or refuses what it is given.
class AbsentKeyring : public SecretStore {
 public:
  explicit AbsentKeyring(Result result) : result_(result) {}
  std::string Name() const override { return "keyring"; }
  bool Persistent() const override { return true; }
  Result Lookup(const Key&, std::string* secret, std::string* why) override {
    secret->clear();
    *why = "no such name on the bus";
    return result_ == Result::kFailed ? Result::kNotFound : result_;
  }
  Result Store(const Key&, const std::string&, std::string* why) override {
    *why = "no such name on the bus";
    return result_;
  }
  Result Remove(const Key&, std::string* why) override {
    *why = "no such name on the bus";
    return result_;
  }

 private:
  Result result_;
};

class SettPassword : public ::testing::Test {
 protected:
  void Use(std::unique_ptr<SecretStore> store) {
    store_ = store.get();
    previous_ = SecretStore::SetShared(std::move(store));
  }
  void SetUp() override { Use(std::make_unique<SecretStoreSession>()); }
  void TearDown() override { SecretStore::SetShared(std::move(previous_)); }

  std::string Stored(const MemoryUserDefaults& d) const {
    return d.Stored().at(Sett::kDefaultsKey);
  }
  // Settings loaded from d with the server, user and password entered.
  static Sett Entered(MemoryUserDefaults& d) {
    Sett s;
    s.Load(d);
    s.SetText("VEXURL", kServer);
    s.SetText("VEXUsr", "clerk");
    s.SetText("VEXPsw", kPassword);
    return s;
  }

  SecretStore* store_ = nullptr;
  std::unique_ptr<SecretStore> previous_;
};

TEST_F(SettPassword, OlderClearTextMovesToTheStoreAtFirstLoad) {
  MemoryUserDefaults defaults;
  defaults.Set(Sett::kDefaultsKey, std::string("(VEXURL=https://vex.example/vex/Search.htm,"
                                               "VEXUsr=clerk,VEXPsw=") +
                                       kPassword + ",CurrStep=30)");
  Sett s;
  s.Load(defaults);
  // Written back at once, with only the empty marker.
  ASSERT_EQ(defaults.Writes(), 1);
  EXPECT_EQ(Stored(defaults).find(kPassword), std::string::npos) << Stored(defaults);
  EXPECT_NE(Stored(defaults).find("VEXPsw=,"), std::string::npos) << Stored(defaults);
  EXPECT_NE(Stored(defaults).find("CurrStep=30"), std::string::npos);
  EXPECT_TRUE(s.Has("VEXPsw"));
  EXPECT_EQ(s.Text("VEXPsw"), "");
  std::string secret;
  ASSERT_EQ(store_->Lookup({kServer, "clerk"}, &secret, nullptr), SecretStore::Result::kOk);
  EXPECT_EQ(secret, kPassword);
  EXPECT_EQ(s.ServerPassword(*store_, nullptr), kPassword);

  // The next load finds nothing to move and writes nothing.
  Sett again;
  again.Load(defaults);
  EXPECT_EQ(defaults.Writes(), 1);
  EXPECT_EQ(again.ServerPassword(*store_, nullptr), kPassword);
}

TEST_F(SettPassword, PasswordSetInTheRecordIsNeverSaved) {
  MemoryUserDefaults defaults;
  Sett s = Entered(defaults);
  ASSERT_TRUE(s.Save(defaults, nullptr));
  EXPECT_EQ(Stored(defaults).find(kPassword), std::string::npos);
  EXPECT_EQ(s.ToText(false).find(kPassword), std::string::npos);
  EXPECT_EQ(s.ServerPassword(*store_, nullptr), kPassword);
  // Another user of the same server has no password.
  s.SetText("VEXUsr", "judge");
  EXPECT_EQ(s.ServerPassword(*store_, nullptr), "");
}

TEST_F(SettPassword, WithoutAKeyringThePasswordLivesForTheSessionAndTheUserIsTold) {
  for (const auto result : {SecretStore::Result::kUnreachable, SecretStore::Result::kFailed}) {
    Use(std::make_unique<SecretStoreFallback>(std::make_unique<AbsentKeyring>(result)));
    MemoryUserDefaults defaults;
    Sett s = Entered(defaults);
    ASSERT_TRUE(s.Save(defaults, nullptr));
    EXPECT_EQ(Stored(defaults).find(kPassword), std::string::npos);
    EXPECT_NE(store_->Notice().find("kept for this session only"), std::string::npos)
        << store_->Notice();
    EXPECT_NE(store_->Notice().find("no such name on the bus"), std::string::npos);
    EXPECT_EQ(store_->Notice().find(kPassword), std::string::npos);
    EXPECT_EQ(s.ServerPassword(*store_, nullptr), kPassword);
  }
  SecretStoreFallback none(nullptr);
  EXPECT_FALSE(none.Persistent());
  EXPECT_NE(none.Notice().find("no keyring support"), std::string::npos);
}

TEST_F(SettPassword, TimeoutSettingIsCheckedAndOptional) {
  Sett s;
  s.ApplyDefaults();
  EXPECT_FALSE(s.Has("VEXTimeout"));
  for (const int bad : {0, -5, 3601}) {
    s.SetInt("VEXTimeout", bad);
    s.ApplyDefaults();
    EXPECT_FALSE(s.Has("VEXTimeout")) << bad;
  }
  s.SetInt("VEXTimeout", 120);
  s.ApplyDefaults();
  EXPECT_EQ(s.Int("VEXTimeout"), 120);
  EXPECT_STREQ(Sett::AllowedRange("VEXTimeout"), "1 to 3600");
}

}  // namespace
