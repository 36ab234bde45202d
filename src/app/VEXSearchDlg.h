#pragma once
// The server search window: connects to the VEX server of the settings,
// lays out the server's case fields (a date field searched as one date or
// a range, any other as text), runs a search, lists the found recordings
// and opens one by double-click through the address window. It drives the
// shared VEXSearch object and follows its stages on a 0.5-second timer
// (also right after each request). Errors of the protocol are presented
// through the document controller; invalid dates and empty searches are
// said before anything is sent.
//
// Made on first use by the controller and kept (with its protocol object); each showing starts the
// timer and, with an address configured, a new connection; closing stops
// both.
//
// Threads: the main thread.

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "search/VEXSearchParams.h"

class CReleaseModeDebug;
class Dispatcher;
class QAVDocumentController;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTimer;
class VEXSearch;
class VEXSettDlg;

class VEXSearchDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTimerMs = 500;

  // An alert with title "VEX Search"; answers nothing (tests collect).
  using Alert = std::function<void(const QString& message)>;

  VEXSearchDlg(QAVDocumentController& controller, Dispatcher& dispatcher, CReleaseModeDebug* log,
               QWidget* parent);
  ~VEXSearchDlg() override;

  void SetAlert(Alert alert) { alert_ = std::move(alert); }

  void onReset();
  void onSearch();
  // Opens found file `row` (0-based) when connected.
  void onFileDoubleClick(int row);
  void onSettings();
  // The timer's work.
  void onTimer();

  VEXSearch& Search() { return search_; }
  QTableWidget* tblFiles() const { return tblFiles_; }
  QLabel* tfStat() const { return tfStat_; }
  QPushButton* btnSearch() const { return btnSearch_; }
  QLineEdit* txtRec1_1() const { return txtRec1_1_; }
  QLineEdit* txtRec1_2() const { return txtRec1_2_; }
  QRadioButton* radioRec2() const { return radioRec2_; }
  QPushButton* btnRecToday() const { return btnRecToday_; }
  QLineEdit* txtTxt() const { return txtTxt_; }
  QLineEdit* Field(int i, int which) const;  // row i = 1...10, which 1 or 2
  QLabel* Caption(int i) const;
  QRadioButton* RangeChoice(int i) const;  // row i = 1...10
  QPushButton* TodayButton(int i) const;
  VEXSettDlg* SettingsSheet() const { return sett_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Row {
    QLabel* lbl = nullptr;
    QLineEdit* f1 = nullptr;
    QLineEdit* f2 = nullptr;
    QRadioButton* r1 = nullptr;
    QRadioButton* r2 = nullptr;
    QPushButton* today = nullptr;
  };

  void windowWillBeDisplayed();
  void clearVEXSearch();
  void connectToVEX();
  void processSrvInfo();
  void setSearchValues(const VEXSearchParams& params);
  void readSearchValues(VEXSearchParams* params) const;
  bool checkSearchValues();
  void setEnabling();
  void FillTable();
  void SetStatus(const QString& text, bool spinning);
  bool IsDateField(std::size_t i) const;
  void Say(const QString& message);

  QAVDocumentController& controller_;
  // The window lives as long as the controller, so its protocol object is
  // the process's one; owning it ties it to the controller's dispatcher.
  std::unique_ptr<VEXSearch> searchObject_;
  VEXSearch& search_;
  CReleaseModeDebug* log_;
  Alert alert_;
  QTimer* vexTimer_;
  std::int32_t m_PrevState = -1;
  std::int32_t m_PrevFind = -1;
  bool m_bFindRequested = false;
  bool m_bOpenRequested = false;
  bool shown_ = false;

  QPushButton* btnReset_;
  QPushButton* btnSearch_;
  QPushButton* btnSett_;
  QTableWidget* tblFiles_;
  QProgressBar* progressStat_;
  QLabel* tfStat_;
  QLineEdit* txtRec1_1_;
  QLineEdit* txtRec1_2_;
  QRadioButton* radioRec1_;
  QRadioButton* radioRec2_;
  QPushButton* btnRecToday_;
  QLineEdit* txtTxt_;
  std::array<Row, VEXSearchParams::kCaseFields> rows_;
  VEXSettDlg* sett_ = nullptr;
};
