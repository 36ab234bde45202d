#include "app/FirstRunPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>
#include <thread>

#include "app/DemoHearing.h"

FirstRunPanel::FirstRunPanel(QWidget* parent, QString demoPath)
    : QWidget(parent),
      demoPath_(demoPath.isEmpty() ? QString::fromStdString(DemoHearing::Path()) : demoPath) {
  setObjectName(QStringLiteral("firstRunPanel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 8);
  text_ = new QLabel(tr("No recording is open."), this);
  text_->setAlignment(Qt::AlignCenter);
  column->addWidget(text_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  demo_ = new QPushButton(tr("Open the demo hearing"), this);
  demo_->setObjectName(QStringLiteral("btnOpenDemo"));
  demo_->setToolTip(
      tr("A two-minute hearing with four speakers, bookmarks, a sealed stretch and "
         "redactions, made for trying the player"));
  open_ = new QPushButton(tr("Open a recording\u2026"), this);
  open_->setObjectName(QStringLiteral("btnOpenRecording"));
  row->addWidget(demo_);
  row->addWidget(open_);
  row->addStretch(1);
  column->addLayout(row);
  connect(demo_, &QPushButton::clicked, this, &FirstRunPanel::MakeDemo);
  connect(open_, &QPushButton::clicked, this, &FirstRunPanel::OpenRecording);
}

FirstRunPanel::~FirstRunPanel() {
  if (maker_.joinable()) maker_.join();
}

void FirstRunPanel::MakeDemo() {
  if (demoPath_.isEmpty()) {
    emit Failed(tr("There is no home folder to keep the demo hearing in."));
    return;
  }
  demo_->setEnabled(false);
  demo_->setText(tr("Making the demo hearing\u2026"));
  // Coding two minutes of sound and pictures takes a moment: not on the
  // main thread.
  if (maker_.joinable()) maker_.join();
  const std::string path = demoPath_.toStdString();
  maker_ = std::thread([this, path] {
    std::string why;
    const bool ok = DemoHearing::Ensure(path, &why);
    // Queued to this panel: the destructor waits for this thread, so the
    // panel is there when the call is posted; a call left over when it goes
    // is dropped with it.
    QMetaObject::invokeMethod(
        this,
        [this, ok, why, path] {
          demo_->setEnabled(true);
          demo_->setText(tr("Open the demo hearing"));
          if (ok) {
            emit OpenPath(QString::fromStdString(path));
          } else {
            emit Failed(QString::fromStdString(why));
          }
        },
        Qt::QueuedConnection);
  });
}
