#pragma once
// Every user action (a button, a menu item, a key, the desktop's media
// controls) is run through Perform, which logs it before and after:
//   "Act: <action> [<target>, <sender>] begin"
//   "Act: <action> [<target>, <sender>] end(YES)"   (NO: it was refused)
// so that a log shows what the user did and whether it finished. Target
// and sender are described by class and object name.
//
// Threads: the main thread.

#include <QString>
#include <functional>

class QObject;

class ActionLog {
 public:
  // "QMTWindowController: QMTWindow"; the class alone without a name;
  // "(null)" for none.
  static QString Describe(const QObject* object);
  // The line's text without " begin" / " end(...)".
  static QString Text(const char* action, const QObject* target, const QObject* sender);
  // Logs, runs action (which answers whether it acted), logs its end.
  static bool Perform(const char* action, const QObject* target, const QObject* sender,
                      const std::function<bool()>& run);
  // The same for a sender that is no object (the bus, a key code).
  static bool Perform(const char* action, const QObject* target, const QString& sender,
                      const std::function<bool()>& run);
};
