#pragma once
// One registered global hot key: its identifier (a KeyID of the settings,
// "HKPlayStop"), its key combination, the action run when it is pressed
// (given the hot key), and the system identifier it was registered under:
// a fixed four-character signature and a sequence number that grows with
// every registration during the run.
//
// Threads: the main thread.

#include <cstdint>
#include <functional>
#include <string>

#include "document/HKCombo.h"

class HKHotKey {
 public:
  using Action = std::function<void(const HKHotKey&)>;
  static constexpr std::uint32_t kSignature = 0x51454268;  // 'QEBh'

  HKHotKey(std::string identifier, HKCombo combo, Action action)
      : identifier_(std::move(identifier)), combo_(combo), action_(std::move(action)) {}

  const std::string& Identifier() const { return identifier_; }
  const HKCombo& Combo() const { return combo_; }
  void Perform() const {
    if (action_) action_(*this);
  }
  // 0 while not registered.
  std::uint32_t SystemId() const { return systemId_; }
  void SetSystemId(std::uint32_t id) { systemId_ = id; }

 private:
  std::string identifier_;
  HKCombo combo_;
  Action action_;
  std::uint32_t systemId_ = 0;
};
