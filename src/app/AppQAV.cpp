/*
 * Sets the application's names and makes the main window the only window that ends the program. It
 * also wraps Qt's event dispatch so that a COneErrInfo, std::bad_alloc or other std::exception
 * thrown from a handler is logged through RMDMac and reported in a critical message box, and the
 * event loop keeps running.
 */
#include "app/AppQAV.h"

#include <QMessageBox>
#include <exception>
#include <new>
#include <typeinfo>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"

AppQAV::AppQAV(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("QEBPlayer"));
  setOrganizationName(QStringLiteral("Falderon"));
  setApplicationDisplayName(QString::fromLatin1(kDisplayName));
  setDesktopFileName(QString::fromLatin1(kDesktopFileName));
  // The main window ends the application; video windows do not keep it.
  setQuitOnLastWindowClosed(false);
}

void AppQAV::ReportException(const char* name, const char* reason) {
  RMDMac& log = RMDMac::Instance();
  log.Output(0, "!!!Exept");
  log.Printf(0, "Exception raised:%s\nReason: %s\nUser Info: (null)", name, reason);
}

bool AppQAV::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const COneErrInfo& e) {
    ReportException("COneErrInfo", e.GetReport().c_str());
  } catch (const std::bad_alloc& e) {
    ReportException("std::bad_alloc", e.what());
  } catch (const std::exception& e) {
    ReportException(typeid(e).name(), e.what());
  }
  // Reached only after one of the catches; the event is reported as unhandled. A thrown type
  // outside these three is not caught here.
  QMessageBox::critical(activeWindow(), QString::fromLatin1(kDisplayName),
                        tr("An internal error occurred. The log has the details."));
  return false;
}
