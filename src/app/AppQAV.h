#pragma once
// The application object: QApplication with the player's names (the
// desktop entry "qebplayer", organisation "Falderon", display name "QEB
// Player"), and the last line of defence for failures that escape an
// event handler: they are logged ("!!!Exept", then "Exception raised:"
// with the failure's name and reason) and shown, and the event loop goes
// on.
//
// Threads: the main thread.

#include <QApplication>

class AppQAV : public QApplication {
  Q_OBJECT

 public:
  static constexpr const char* kDesktopFileName = "qebplayer";
  static constexpr const char* kDisplayName = "QEB Player";

  AppQAV(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Logs a failure as reportException: does.
  static void ReportException(const char* name, const char* reason);
};
