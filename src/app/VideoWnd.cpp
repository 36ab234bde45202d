/*
 * Top-level window for one video stream: a VideoView above a line with a scale menu and a size
 * text. SetKSFFile takes the stream's size from the file's container and clears the picture, and
 * SetVideoImg hands pictures to the view. DispStat rewrites the size text and menu choice after
 * every resize. Choosing a scale resizes the window through VideoScale::WindowFor. Geometry is
 * restored from and saved to UserDefaults under a per-stream key, and closing emits Closed with
 * the stream number.
 */
#include "app/VideoWnd.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cstdlib>

#include "KSFCore/container/KSFFile.h"
#include "WinCommon/CSTLHelper.h"
#include "app/ActionLog.h"
#include "app/VideoView.h"
#include "platform/UserDefaults.h"

VideoWnd::VideoWnd(int stream, UserDefaults* frames, QWidget* parent)
    : QWidget(parent, Qt::Window), stream_(stream), frames_(frames) {
  setObjectName(QStringLiteral("VideoWnd%1").arg(stream));
  // The main window ends the application, not a video window.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle(QString::fromStdString(VideoScale::Title(stream)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 4);
  view_ = new VideoView(this);
  view_->setObjectName(QStringLiteral("mVidView"));
  layout->addWidget(view_, 1);
  auto* line = new QHBoxLayout;
  line->setContentsMargins(6, 0, 6, 0);
  scale_ = new QComboBox(this);
  scale_->setObjectName(QStringLiteral("mScalePopup"));
  for (const std::string& item : VideoScale::MenuItems()) {
    scale_->addItem(QString::fromStdString(item));
  }
  connect(scale_, &QComboBox::activated, this, [this](int index) {
    ActionLog::Perform("onScalePopup:", this, scale_, [this, index] {
      OnScalePopup(index);
      return true;
    });
  });
  info_ = new QLabel(this);
  info_->setObjectName(QStringLiteral("mInfo"));
  line->addWidget(scale_);
  line->addWidget(info_, 1);
  layout->addLayout(line);
  resize(340, 300);
  if (frames_ != nullptr) {
    // A saved frame replaces the default 340×300 size; with no UserDefaults or no entry, the
    // default stays.
    if (const std::optional<std::string> frame = frames_->Get(FrameKey())) {
      restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*frame)));
    }
  }
  DispStat();
}

VideoWnd::~VideoWnd() {
  SaveFrame();
}

void VideoWnd::SaveFrame() {
  // Geometry is stored as base64 text, the form the constructor decodes.
  if (frames_ != nullptr) frames_->Set(FrameKey(), saveGeometry().toBase64().toStdString());
}

std::string VideoWnd::FrameKey() const {
  return FormatStr("VideoWnd%d.Frame", stream_);
}

void VideoWnd::SetKSFFile(const KSFFile* file) {
  // With no file, or no stream with this number, the size stays at zero, which makes OnScalePopup
  // do nothing. With several matches, the last one wins.
  streamSize_ = {};
  if (file != nullptr) {
    for (const KSFContainer::VideoStream& s : file->Container().Streams()) {
      if (static_cast<int>(s.number) != stream_) continue;
      // A bitmap header counts rows upwards with a negative height.
      streamSize_ = {std::abs(s.desc.width), std::abs(s.desc.height)};
    }
  }
  view_->SetCurrImage(nullptr);
  DispStat();
}

void VideoWnd::SetVideoImg(PictureRef picture) {
  view_->SetCurrImage(std::move(picture));
}

void VideoWnd::DispStat() {
  const VideoScale::Size view{view_->width(), view_->height()};
  info_->setText(QString::fromStdString(VideoScale::SizeLine(view, streamSize_)));
  // The menu's signals are blocked while its choice follows the current size.
  const QSignalBlocker block(scale_);
  scale_->setCurrentIndex(static_cast<int>(VideoScale::SelectedItem(view, streamSize_)));
}

void VideoWnd::OnScalePopup(int index) {
  // Item 0 is not a factor: item k, from 1 to kFactors.size(), picks kFactors[k-1]; for example,
  // item 2 picks the second factor.
  if (index <= 0 || static_cast<std::size_t>(index) > VideoScale::kFactors.size()) return;
  if (streamSize_.w <= 0 || streamSize_.h <= 0) return;
  const VideoScale::Size wanted = VideoScale::WindowFor(
      VideoScale::kFactors[static_cast<std::size_t>(index - 1)], streamSize_, {width(), height()},
      {view_->width(), view_->height()}, {minimumSizeHint().width(), minimumSizeHint().height()});
  resize(wanted.w, wanted.h);
  DispStat();
}

void VideoWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  DispStat();
}

void VideoWnd::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Closed is emitted only for an accepted close.
  if (event->isAccepted()) emit Closed(stream_);
}
