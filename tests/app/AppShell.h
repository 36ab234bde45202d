#pragma once
// A shell document with its window as the application has them, on the
// null output (paced by its clock, no sound server), with defaulted
// settings of its own and errors collected instead of shown.

#include <QString>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "WinCommon/COneErrInfo.h"
#include "app/QAVDocumentController.h"
#include "app/QMTWindowController.h"
#include "app/QtDispatcher.h"
#include "document/Document.h"
#include "document/Sett.h"
#include "platform/NullOutput.h"
#include "platform/UserDefaults.h"

class AppShell {
 public:
  // adjust may change the settings before the window reads them; the
  // windows keep their frames in frames (null: nowhere).
  template <class Adjust>
  explicit AppShell(Adjust adjust, UserDefaults* frames = nullptr) : settings_(Defaults()) {
    adjust(settings_);
    controller_ = std::make_unique<QAVDocumentController>(
        settings_, dispatcher_,
        [](std::string*) -> std::unique_ptr<AudioOutput> { return std::make_unique<NullOutput>(); },
        nullptr);
    window_ = std::make_unique<QMTWindowController>(*controller_, frames);
    controller_->SetWindow(window_.get());
    controller_->SetErrorPresenter([this](const QString& text, const QString& hint) {
      errors.push_back(text + " / " + hint);
    });
  }
  AppShell() : AppShell([](Sett&) {}) {}
  ~AppShell() {
    window_.reset();
    controller_.reset();
  }

  // Opens a recording as the open command does and waits until the
  // player took it.
  bool Open(const std::string& path) {
    COneErrInfo err;
    if (!controller_->OpenDocumentWithContentsOfURL(path, &err)) return false;
    return QTest::qWaitFor([this] { return Doc().Player()->PositionFrame() != -1; }, 10000);
  }

  Sett& Settings() { return settings_; }
  QAVDocumentController& Controller() { return *controller_; }
  QMTWindowController& Window() { return *window_; }
  Document& Doc() { return controller_->Shell(); }

  std::vector<QString> errors;

 private:
  static Sett Defaults() {
    Sett s;
    s.ApplyDefaults();
    // What is heard is not under test here: no processing that needs time.
    s.SetInt("UseAGC", 0);
    s.SetInt("UseNoise", 0);
    return s;
  }

  Sett settings_;
  QtDispatcher dispatcher_;
  std::unique_ptr<QAVDocumentController> controller_;
  std::unique_ptr<QMTWindowController> window_;
};
