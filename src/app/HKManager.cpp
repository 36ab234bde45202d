/*
 * Keeps the process's registered global hot keys in one map keyed by the identifier each got from
 * the back-end, and turns back-end press events into the matching hot key's action. Shared builds
 * the one manager on first use; the constructor connects the back-end's events to OnEvent. All
 * registration goes through SystemRegister, which translates the stored key code and modifiers
 * with HotKeyCodes, while unregistration finds entries by their identifier string.
 */
#include "app/HKManager.h"

#include <QSocketNotifier>

#include "WinCommon/RMDMac.h"
#include "app/AppQAV.h"
#include "app/GlobalHotKeysPortal.h"
#include "document/HotKeyDefaults.h"
#include "document/Sett.h"
#include "document/ui/HotKeyCodes.h"
#include "platform/GlobalHotKeys.h"

namespace {
// A key code no key symbol stands for: refused like a taken combination.
constexpr int kNoSuchKey = -1;
}  // namespace

HKManager& HKManager::Shared() {
  // The lambda runs once, on the first call, and its result is kept for the rest of the process; a
  // missing back-end is logged once with Create's reason.
  static HKManager* shared = [] {
    RMDMac& log = RMDMac::Instance();
    std::string why;
    std::unique_ptr<GlobalHotKeys> backend =
        GlobalHotKeys::Create(&why, [&log](std::string* portalWhy) {
          return GlobalHotKeysPortal::Open(QDBusConnection::sessionBus(),
                                           QString::fromLatin1(AppQAV::kDesktopFileName), &log,
                                           portalWhy);
        });
    if (backend) {
      log.Printf(0, "Global hot keys: %s", backend->Name());
    } else {
      log.Printf(0, "!!!Global hot keys unavailable: %s", why.c_str());
    }
    return new HKManager(std::move(backend), QString::fromStdString(why), &log);
  }();
  return *shared;
}

HKManager::HKManager(std::unique_ptr<GlobalHotKeys> backend, QString problem,
                     CReleaseModeDebug* log, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), problem_(std::move(problem)), log_(log) {
  if (!backend_) return;
  problem_.clear();
  // Every back-end event, pressed or released, reaches OnEvent; the notifier calls Dispatch
  // whenever the back-end's descriptor is readable, and with no descriptor no notifier is made
  // here.
  backend_->SetHandler([this](std::uint32_t id, bool pressed) { OnEvent(id, pressed); });
  if (backend_->EventFd() >= 0) {
    notifier_ = new QSocketNotifier(backend_->EventFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { backend_->Dispatch(); });
  }
}

HKManager::~HKManager() = default;

int HKManager::SystemRegister(HKHotKey& hotKey) {
  if (!backend_) return kNoSuchKey;
  const std::optional<std::uint32_t> keysym = HotKeyCodes::KeysymForCode(hotKey.Combo().KeyCode());
  if (!keysym) return kNoSuchKey;
  // The number grows even when the back-end refuses, so an identifier is never handed out twice,
  // and it starts at 1, leaving 0 for a hot key not registered: a refused first try uses 1 and the
  // next try gets 2.
  const std::uint32_t id = ++sequence_;
  const int code = backend_->Register(
      id, *keysym, HotKeyCodes::MaskFromClassic(hotKey.Combo().Modifiers()), hotKey.Identifier());
  if (code == 0) hotKey.SetSystemId(id);
  return code;
}

bool HKManager::RegisterHotKey(std::unique_ptr<HKHotKey> hotKey) {
  // Runs first, so a hot key whose new combination is not valid or is refused is left with no
  // registration at all.
  UnregisterHotKey(hotKey->Identifier());
  if (!hotKey->Combo().IsValid()) return true;
  const int code = SystemRegister(*hotKey);
  if (code != 0) {
    if (log_ != nullptr) log_->Printf(0, "RegisterEventHotKey failed: %i", code);
    return false;
  }
  const std::uint32_t id = hotKey->SystemId();
  registered_[id] = std::move(hotKey);
  return true;
}

void HKManager::UnregisterHotKey(const std::string& identifier) {
  // At most one entry matches, because RegisterHotKey removes the earlier one; the entry is erased
  // even when the back-end reports a failure.
  for (auto it = registered_.begin(); it != registered_.end(); ++it) {
    if (it->second->Identifier() != identifier) continue;
    const int code = backend_ ? backend_->Unregister(it->first) : 0;
    if (code != 0 && log_ != nullptr) log_->Printf(0, "UnregisterEventHotKey failed: %i", code);
    registered_.erase(it);
    return;
  }
}

bool HKManager::TestRegisterCombo(const HKCombo& combo) {
  HKHotKey test("Test Global Hot Key", combo, {});
  if (!combo.IsValid()) return true;
  if (SystemRegister(test) != 0) return false;
  backend_->Unregister(test.SystemId());
  return true;
}

void HKManager::RegisterAllHotKeys(Sett& settings, const HKHotKey::Action& action) {
  if (log_ != nullptr) log_->Output(0, "registerAllHotKeys");
  if (!settings.IsOn("UseHotkeys")) {
    if (log_ != nullptr) log_->Output(0, "registerAllHotKeys: not used");
    return;
  }
  const auto& table = HotKeyDefaults::Table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::optional<HKCombo> combo = settings.GetHotKey(i);
    if (!combo || combo->IsClear() || !combo->IsValid()) continue;
    RegisterHotKey(std::make_unique<HKHotKey>(table[i].keyId, *combo, action));
  }
}

void HKManager::UnregisterAllHotKeys() {
  if (log_ != nullptr) log_->Output(0, "unregisterAllHotKeys");
  while (!registered_.empty()) UnregisterHotKey(registered_.begin()->second->Identifier());
}

const HKHotKey* HKManager::HotKeyWithIdentifier(const std::string& identifier) const {
  for (const auto& [id, hk] : registered_) {
    if (hk->Identifier() == identifier) return hk.get();
  }
  return nullptr;
}

std::vector<const HKHotKey*> HKManager::AllHotKeys() const {
  std::vector<const HKHotKey*> all;
  for (const auto& [id, hk] : registered_) all.push_back(hk.get());
  return all;
}

void HKManager::OnEvent(std::uint32_t id, bool pressed) {
  // Releases and identifiers not in the map, such as an already released trial registration, are
  // ignored.
  if (!pressed) return;
  const auto it = registered_.find(id);
  if (it != registered_.end()) it->second->Perform();
}
