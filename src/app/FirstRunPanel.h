#pragma once
// What the window offers while no recording is open: "Open the demo
// hearing" (made by the synthesiser into the user's data folder on first
// use, in the background, the button saying so meanwhile) and "Open a
// recording…".
//
// Threads: the main thread; the demo is made on a thread of its own whose
// result comes back through the event loop.

#include <QWidget>
#include <thread>

class QLabel;
class QPushButton;

class FirstRunPanel : public QWidget {
  Q_OBJECT

 public:
  // demoPath: where the demo is (made); empty: DemoHearing::Path().
  explicit FirstRunPanel(QWidget* parent = nullptr, QString demoPath = {});
  ~FirstRunPanel() override;

  QPushButton* DemoButton() const { return demo_; }
  QPushButton* OpenButton() const { return open_; }

 signals:
  // The demo is there: open it.
  void OpenPath(const QString& path);
  // Making the demo failed.
  void Failed(const QString& why);
  void OpenRecording();

 private:
  void MakeDemo();

  QString demoPath_;
  QLabel* text_ = nullptr;
  QPushButton* demo_ = nullptr;
  QPushButton* open_ = nullptr;
  std::thread maker_;  // makes the demo; joined before the panel goes
};
