#pragma once
// The global hot keys of the process: registers the settings' 19
// combinations with the system (the first back-end of GlobalHotKeys that
// can serve) and runs a hot key's action when it is pressed; a release
// does nothing. The stored key codes and modifier bits are translated by
// HotKeyCodes. A combination the system refuses (another program holds it)
// is logged with the system's code and not registered; the preferences ask
// TestRegisterCombo to show "ok" or "fail".
//
// Threads: the main thread (events arrive through the Qt event loop).

#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/HKHotKey.h"

class CReleaseModeDebug;
class GlobalHotKeys;
class QSocketNotifier;
class Sett;

class HKManager : public QObject {
  Q_OBJECT

 public:
  // The process's manager, made on first use with the first back-end
  // that can serve.
  static HKManager& Shared();
  // A manager on a given back-end (null: none can serve, problem says
  // why); for the process's one and for tests.
  HKManager(std::unique_ptr<GlobalHotKeys> backend, QString problem, CReleaseModeDebug* log,
            QObject* parent = nullptr);
  ~HKManager() override;

  bool HasBackend() const { return backend_ != nullptr; }
  // Why no back-end serves ("" with one).
  const QString& Problem() const { return problem_; }

  // Unregisters an earlier hot key of the same identifier first. A
  // combination that is not valid is accepted without registering.
  bool RegisterHotKey(std::unique_ptr<HKHotKey> hotKey);
  void UnregisterHotKey(const std::string& identifier);
  // A trial registration under "Test Global Hot Key", released at once.
  bool TestRegisterCombo(const HKCombo& combo);
  // With UseHotkeys on: every set and valid entry of HotKeys, with action.
  void RegisterAllHotKeys(Sett& settings, const HKHotKey::Action& action);
  void UnregisterAllHotKeys();

  const HKHotKey* HotKeyWithIdentifier(const std::string& identifier) const;
  std::vector<const HKHotKey*> AllHotKeys() const;

 private:
  // Registers with the back-end under the next sequence number; 0 or the
  // system's code.
  int SystemRegister(HKHotKey& hotKey);
  void OnEvent(std::uint32_t id, bool pressed);

  std::unique_ptr<GlobalHotKeys> backend_;
  QString problem_;
  CReleaseModeDebug* log_;
  QSocketNotifier* notifier_ = nullptr;
  std::uint32_t sequence_ = 0;
  // By system identifier.
  std::map<std::uint32_t, std::unique_ptr<HKHotKey>> registered_;
};
