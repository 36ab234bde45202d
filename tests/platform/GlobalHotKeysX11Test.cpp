// X11 key grabs on a private Xvfb, typed on with xdotool while a window of
// another client has the focus: a grabbed combination arrives (also with
// NumLock on, once per press), and a combination another client holds is
// refused with the server's code.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "platform/GlobalHotKeys.h"
#include "platform/GlobalHotKeysX11.h"
#include "support/OtherClientWindow.h"
#include "support/XvfbServer.h"

namespace {

constexpr std::uint32_t kKeysymP = 0x70;
constexpr std::uint32_t kControl = 4;
constexpr std::uint32_t kShift = 1;

TEST(GlobalHotKeysTest, LockVariantsCoverNumLockAndCapsLock) {
  EXPECT_EQ(GlobalHotKeys::LockVariants(5, 16), (std::vector<std::uint32_t>{5, 7, 21, 23}));
  // No NumLock modifier on this keyboard.
  EXPECT_EQ(GlobalHotKeys::LockVariants(5, 0), (std::vector<std::uint32_t>{5, 7}));
}

class GlobalHotKeysX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Available() || !XvfbServer::HasXdotool()) {
      GTEST_SKIP() << "Xvfb or xdotool not installed";
    }
    setenv("DISPLAY", server_.Display().c_str(), 1);
  }

  // Events delivered to keys within a second.
  std::vector<std::pair<std::uint32_t, bool>> Collect(GlobalHotKeys& keys) {
    std::vector<std::pair<std::uint32_t, bool>> got;
    keys.SetHandler([&](std::uint32_t id, bool pressed) { got.emplace_back(id, pressed); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
      keys.Dispatch();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }

  XvfbServer server_;
};

TEST_F(GlobalHotKeysX11Test, AGrabbedCombinationArrivesWhileAnotherWindowHasTheFocus) {
  std::string why;
  std::unique_ptr<GlobalHotKeysX11> keys = GlobalHotKeysX11::Open(&why);
  ASSERT_TRUE(keys) << why;
  ASSERT_EQ(keys->Register(7, kKeysymP, kControl | kShift), 0);

  // Another client's window, focused.
  OtherClientWindow other(server_);
  ASSERT_TRUE(other.Focused());

  ASSERT_TRUE(server_.Xdotool("key ctrl+shift+p"));
  EXPECT_EQ(Collect(*keys), (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}}));
  // Without the modifiers, or with another one, the key is not taken.
  ASSERT_TRUE(server_.Xdotool("key ctrl+p key ctrl+alt+shift+p"));
  EXPECT_TRUE(Collect(*keys).empty());
  // NumLock on: still the hot key.
  ASSERT_TRUE(server_.Xdotool("key Num_Lock key ctrl+shift+p key Num_Lock"));
  EXPECT_EQ(Collect(*keys), (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}}));
  // Released: the other window gets the key again.
  EXPECT_EQ(keys->Unregister(7), 0);
  ASSERT_TRUE(server_.Xdotool("key ctrl+shift+p"));
  EXPECT_TRUE(Collect(*keys).empty());
}

TEST_F(GlobalHotKeysX11Test, ACombinationAnotherClientHoldsIsRefused) {
  std::string why;
  std::unique_ptr<GlobalHotKeysX11> holder = GlobalHotKeysX11::Open(&why);
  std::unique_ptr<GlobalHotKeysX11> keys = GlobalHotKeysX11::Open(&why);
  ASSERT_TRUE(holder && keys) << why;
  ASSERT_EQ(holder->Register(1, kKeysymP, kControl | kShift), 0);
  const int code = keys->Register(1, kKeysymP, kControl | kShift);
  EXPECT_EQ(code, XCB_ACCESS);
  EXPECT_FALSE(keys->IsRegistered(1));
  // Another modifier set is free.
  EXPECT_EQ(keys->Register(2, kKeysymP, kControl), 0);
  // Once the holder goes, the combination can be had: the server lets the
  // grab go when it has handled the holder's disconnection, which another
  // connection's request may overtake, so the request is made again for up
  // to 2 s.
  holder.reset();
  int again = -1;
  for (int i = 0; i < 100 && again != 0; ++i) {
    again = keys->Register(1, kKeysymP, kControl | kShift);
    if (again != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(again, 0);
}

}  // namespace
