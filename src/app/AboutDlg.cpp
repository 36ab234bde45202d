#include "app/AboutDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtGlobal>

#include "document/ProgramIdentity.h"

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutDlg"));
  setWindowTitle(tr("About %1").arg(QString::fromUtf8(kProduct)));
  auto* layout = new QVBoxLayout(this);
  auto* product = new QLabel(QString::fromUtf8(kProduct), this);
  product->setObjectName(QStringLiteral("product"));
  QFont big = product->font();
  big.setPointSizeF(big.pointSizeF() + 6);
  big.setBold(true);
  product->setFont(big);
  auto* version = new QLabel(VersionText(), this);
  version->setObjectName(QStringLiteral("version"));
  auto* credits = new QTextBrowser(this);
  credits->setObjectName(QStringLiteral("credits"));
  credits->setHtml(Credits());
  credits->setOpenExternalLinks(false);
  auto* copyright = new QLabel(QString::fromUtf8(kCopyright), this);
  copyright->setObjectName(QStringLiteral("copyright"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(product);
  layout->addWidget(version);
  layout->addWidget(credits, 1);
  layout->addWidget(copyright);
  layout->addWidget(buttons);
  resize(420, 360);
}

QString AboutDlg::VersionText() {
  const QString version = QStringLiteral("%1.%2")
                              .arg(ProgramIdentity::kVersionMajor)
                              .arg(ProgramIdentity::kVersionMinor);
  return tr("Version %1").arg(QStringLiteral("%1 (%2)").arg(version).arg(ProgramIdentity::kBuild));
}

QString AboutDlg::Credits() {
  return tr("<p>Plays multi-channel recordings of legal proceedings: mixes and solos "
            "microphones, slows speech down without changing its pitch, and keeps sealed "
            "audio from the speakers.</p>"
            "<p>Built with Qt %1, Speex, FFmpeg, FFTW, Mini-XML, RapidJSON, Nettle, libcurl "
            "and PulseAudio.</p>")
      .arg(QString::fromLatin1(qVersion()));
}
