/*
 * Forwards the root interface's Raise and Quit calls to MprisService, its parent.
 */
#include "app/MprisRootAdaptor.h"

#include "app/MprisService.h"

MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

void MprisRootAdaptor::Raise() {
  service_->Raise();
}

void MprisRootAdaptor::Quit() {
  service_->Quit();
}
