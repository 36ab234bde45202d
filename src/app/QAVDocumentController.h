#pragma once
// The application's document controller: it keeps the one shell document
// of the single-window model for the whole run and its transport, and runs
// the commands that are not the main window's own: open a file (the file
// chooser offers *.ksf), close the recording, open what arrives from
// outside (the command line, a second launch, the desktop's media
// controls), the last used file, saving, and showing errors.
//
// Every open makes a short-lived Document that opens the recording; the
// shell document then takes its player and decoder over (ReplaceFrom),
// saving its own pending annotation edits first. A recording that cannot
// be opened leaves the window as it was and shows why.
//
// Threads: the main thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "document/Document.h"

class COneErrInfo;
class CReleaseModeDebug;
class Dispatcher;
class OpenURLDlg;
class QMTWindowController;
class QWidget;
class Sett;
class Transport;
class VEXSearchDlg;

class QAVDocumentController : public QObject, private Document::Listener {
  Q_OBJECT

 public:
  // The decoder error domain and the code of "cannot be opened".
  static constexpr const char* kErrorDomain = "org.falderon.QEBPlayer.decoder";
  static constexpr int kErrCannotOpen = 4;
  static constexpr const char* kTextCannotOpen = "The file cannot be opened.";
  static constexpr const char* kTextCannotOpenHint =
      "Failed to open the file or the file has an unsupported format.";

  using ErrorPresenter = std::function<void(const QString& description, const QString& hint)>;

  QAVDocumentController(Sett& settings, Dispatcher& dispatcher, Document::OutputFactory outputs,
                        CReleaseModeDebug* log);
  // Saves pending edits (forced) and closes the recording.
  ~QAVDocumentController() override;

  Document& Shell() { return *shell_; }
  Transport& ShellTransport() { return *transport_; }
  Sett& Settings() { return settings_; }
  void SetWindow(QMTWindowController* window) { window_ = window; }
  QMTWindowController* Window() const { return window_; }
  // How many recordings this run has opened (names the media controls'
  // track).
  std::uint64_t OpenCount() const { return openCount_; }

  // Opens a local recording into the shell document; false with *err
  // (the shell keeps what it had).
  bool OpenDocumentWithContentsOfURL(const std::string& path, COneErrInfo* err);
  // The Open menu command: the file chooser, then the opening; a failure
  // is shown.
  void OpenDocument();
  // Closes the recording (pending edits saved): an empty window.
  void NewDocument();
  // A recording named from outside: a path (relative ones from
  // workingFolder), a file: URI or a ksfhttp(s):/http(s): address.
  // Failures are shown; true when a recording was opened.
  bool OpenRequested(const QString& argument, const QString& workingFolder);
  // At start-up with `LoadLastFile` on and nothing open: `LastFile`.
  void OpenLastFile();
  // Saves the shell document's annotation edits (see
  // Document::PerformFileSave).
  bool PerformDocSave(bool force);

  // The address window: empty (the File menu's "Open URL..."), or with an
  // address it starts opening at once (address events, a second launch,
  // the search window, which keeps its links out of the history).
  void ShowOpenURL();
  void OpenURLWithURL(const QString& address, bool addToHistory);
  // Made on first use; lives as long as the controller.
  OpenURLDlg& AddressDialog();
  // The server search window, made on first use and kept.
  void ShowSearch();
  VEXSearchDlg* SearchWindow() const;

  // Writes the settings to the user defaults now (the application sets
  // it; windows that must not lose an entry call SaveSettings).
  void SetSettingsSaver(std::function<void()> saver) { saver_ = std::move(saver); }
  void SaveSettings() {
    if (saver_) saver_();
  }

  // Logs ("presentError: err=[...]; userinfo=...") and shows an error.
  void PresentError(const QString& description, const QString& hint);
  // Tests show errors their own way.
  void SetErrorPresenter(ErrorPresenter presenter) { presenter_ = std::move(presenter); }

 signals:
  // Another recording (or none) is in the shell document.
  void FileChanged();
  // The transport or the player's state changed (play, stop, speed, a
  // seek, the end of playback).
  void StateChanged();
  // Another program's annotation edits were merged in by a save: the
  // bookmark list reloads.
  void AnnotationsMerged();

 private:
  // Document::Listener.
  void DocumentReplaced() override;
  void PlayerNotification(int what) override;
  void PresentError(const std::string& text) override;
  void AnnotationsReloaded() override { emit AnnotationsMerged(); }

  // Opens a recording from a web server through the address window; the
  // shell takes it over once it is open. A new request cancels one still
  // opening.
  void OpenAddress(const std::string& address);
  QString SelectOpenFile();
  QWidget* DialogParent() const;

  Sett& settings_;
  Dispatcher& dispatcher_;
  Document::OutputFactory outputs_;
  CReleaseModeDebug* log_;
  std::unique_ptr<Document> shell_;
  std::unique_ptr<Transport> transport_;
  // The address window (a child of the main window once there is one).
  QPointer<OpenURLDlg> urlDlg_;
  QPointer<VEXSearchDlg> searchDlg_;
  QMTWindowController* window_ = nullptr;
  ErrorPresenter presenter_;
  std::function<void()> saver_;
  std::uint64_t openCount_ = 0;
};
