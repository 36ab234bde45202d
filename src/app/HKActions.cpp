/*
 * Maps a hot-key identifier to its action in the player. Exact names drive the transport,
 * bookmarks and the all-channels button, and "HKCh1" through "HKCh8" click the matching channel
 * segment in the levels drawer. Each press is logged first, and the answer says whether the
 * identifier was known.
 */
#include "app/HKActions.h"

#include <QToolButton>

#include "WinCommon/CReleaseModeDebug.h"
#include "app/LevelsDrawer.h"
#include "document/Transport.h"

bool HKActions::OnHotKeyPressed(const std::string& identifier, Transport& transport,
                                LevelsDrawer* drawer, CReleaseModeDebug* log) {
  if (log != nullptr) log->Printf(0, "HotKey [%s] pressed", identifier.c_str());
  const std::string& id = identifier;
  if (id == "HKPlayStop") {
    transport.PlayStop();
  } else if (id == "HKPlay") {
    transport.Play();
  } else if (id == "HKStop") {
    transport.Stop();
  } else if (id == "HKHome") {
    transport.Home();
  } else if (id == "HKLeft") {
    transport.StepBack();
  } else if (id == "HKRight") {
    transport.StepForward();
  } else if (id == "HKSpeedL") {
    transport.SpeedLess();
  } else if (id == "HKSpeedN") {
    transport.SpeedNormal();
  } else if (id == "HKSpeedM") {
    transport.SpeedMore();
  } else if (id == "HKBMAdd") {
    const Transport::Added added = transport.AddBookmarkHere();
    // An id of 0 means the bookmark was refused, and the reason is logged.
    if (added.id == 0 && log != nullptr)
      log->Printf(0, "HotKey bookmark: %s", added.refusal.c_str());
  } else if (id == "HKChAll") {
    if (drawer != nullptr && drawer->AllButton() != nullptr) drawer->AllButton()->click();
  } else if (id.rfind("HKCh", 0) == 0 && id.size() == 5 && id[4] >= '1' && id[4] <= '8') {
    const std::size_t n = static_cast<std::size_t>(id[4] - '1');
    // n is also checked against the drawer's segment count, and a disabled segment is not clicked.
    if (drawer != nullptr && n < ChannelsForm::kSegments) {
      QToolButton* b = drawer->Segment(n);
      if (b != nullptr && b->isEnabled()) b->click();
    }
  } else {
    // An unknown identifier does nothing beyond the log line.
    return false;
  }
  return true;
}
