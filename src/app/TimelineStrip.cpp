/*
 * Draws and drives the timeline strip. SetRecording retires any running build, resets the state
 * and starts an EnvelopeBuilder over the recording's bytes, either from a file path or through a
 * DownloadedSource on a duplicated handle of the remote source. Tick, which the owner calls
 * repeatedly, lets go of retired builds that have stopped, passes download progress to available_,
 * rereads the marks when the annotations version moves, takes newer envelope data and lets
 * geometry_ follow the play head. paintEvent renders all of this through geometry_, which maps
 * between seconds and pixels; mouse and wheel events seek or change geometry_, and tool tips come
 * from TipAt.
 */
#include "app/TimelineStrip.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "KSFCore/container/KSFFile.h"
#include "KSFMacCommon/HTTPInputSource.h"
#include "document/Transport.h"
#include "document/ui/NoteTexts.h"
#include "document/ui/TransportTexts.h"

namespace {

// The loudest this far below the recording's loudest bucket fills the
// strip; quieter is drawn as a hairline.
constexpr double kShownRangeDb = 48.0;
// Bottom rows kept for the build's progress line: with kHeight 64, the marks and envelope get 61
// pixels.
constexpr int kProgressHeight = 3;

// Speakers' colours, by channel index (more channels repeat them).
constexpr QRgb kSpeakerColors[] = {0x4E9BD6, 0xE0A040, 0x66BB6A, 0xD66A8A,
                                   0x9C7FD6, 0x4DB6AC, 0xC9B458, 0xE07B5A};

// -1 gives the default yellow; otherwise the low byte is red, the next green and the third blue,
// so 0x0000FF is pure red.
QColor TickColor(std::int32_t color) {
  if (color == -1) return QColor(0xF0, 0xD0, 0x40);
  const auto c = static_cast<std::uint32_t>(color);
  return QColor(static_cast<int>(c & 0xFFu), static_cast<int>((c >> 8) & 0xFFu),
                static_cast<int>((c >> 16) & 0xFFu));
}

QColor RedactionTint(PlayMode mode) {
  switch (mode) {
    case PlayMode::Play:
      return QColor(80, 200, 120, 50);
    case PlayMode::Skip:
      return QColor(220, 60, 60, 90);
    case PlayMode::Black:
      return QColor(0, 0, 0, 150);
    case PlayMode::Distort:
      return QColor(230, 160, 40, 80);
  }
  // Reached only for a value outside the four modes, which is then tinted like Skip.
  return QColor(220, 60, 60, 90);
}

QString ModeName(PlayMode mode) {
  return QString::fromStdString(NoteTexts::PlayModeName(static_cast<std::int32_t>(mode)));
}

QString TimeText(double seconds) {
  return QString::fromStdString(TransportTexts::Time(seconds));
}

}  // namespace

TimelineStrip::TimelineStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("timelineStrip"));
  setMinimumHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Mouse tracking delivers move events without a pressed button; mouseMoveEvent seeks only while
  // a drag is active.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setToolTip(tr("The whole recording: click or drag to go there, the wheel zooms"));
}

TimelineStrip::~TimelineStrip() {
  // A read waiting for the download ends, so the build can be waited for.
  if (available_) available_->Cancel();
}

void TimelineStrip::SetRecording(const KSFFile* file, const std::string& path,
                                 HTTPInputSource* remote, const std::string& cacheFolder) {
  // The old build is cancelled and parked in retired_ rather than destroyed here, so the window
  // never waits for it; Tick lets it go once it stops running.
  if (available_) available_->Cancel();
  if (builder_) {
    builder_->Cancel();
    retired_.push_back(std::move(builder_));
  }
  // The old source holds its own shared_ptr to this Availability, so dropping ours here leaves it
  // valid.
  available_.reset();
  // Reset to 0 so the new build's first result is taken by TakeIfNewer.
  envelopeSeen_ = 0;
  envelope_ = Envelope();
  marks_ = TimelineMarks();
  channelNames_.clear();
  remote_ = remote != nullptr;
  open_ = file != nullptr;
  position_ = 0;
  // With no recording, a zero duration makes paintEvent show "No recording".
  geometry_ = TimelineGeometry(open_ ? file->Duration() : 0.0, width());
  if (!open_) {
    update();
    return;
  }
  marks_ = TimelineMarks::From(*file);
  for (const ChannelDesc& c : file->Container().Format().channels) {
    channelNames_.push_back(QString::fromStdString(c.name));
  }
  EnvelopeBuilder::SourceMaker source;
  if (remote != nullptr) {
    const int handle = remote->DuplicateReadHandle();
    // With no duplicate handle no source is made, so no build runs for this recording.
    if (handle != -1) {
      available_ = std::make_shared<DownloadedSource::Availability>();
      // The first Update gives the new source the stretches already downloaded; Tick keeps it
      // current afterwards.
      available_->Update(remote->Segments());
      // Held until the build's thread takes it (closed with it otherwise).
      auto downloaded =
          std::make_shared<std::unique_ptr<DataSource>>(std::make_unique<DownloadedSource>(
              remote->GetPath(), handle, remote->GetDataSize(), available_));
      // std::function needs a copyable callable, so the unique_ptr is held through a shared_ptr;
      // the first call moves the source out, and any later call would return an empty pointer.
      source = [downloaded](std::string*) { return std::move(*downloaded); };
    }
  } else if (!path.empty()) {
    // A local recording with an empty path gets no source, so no build runs and no envelope
    // appears.
    source = EnvelopeBuilder::FileSource(path);
  }
  if (source) {
    builder_ = std::make_unique<EnvelopeBuilder>(std::move(source), EnvelopeCache(cacheFolder),
                                                 file->Logger());
    // The download comes in order from where the player reads: no overview.
    builder_->SetOverview(remote == nullptr);
    builder_->Start();
  }
  update();
}

void TimelineStrip::Tick(const KSFFile* file, double seconds, std::uint64_t annotationsVersion,
                         const HTTPInputSource* remote) {
  bool changed = false;
  // A retired build is destroyed only after it has left kRunning, so its thread is never waited
  // for here.
  std::erase_if(retired_, [](const std::unique_ptr<EnvelopeBuilder>& b) {
    return b->GetStatus().state != EnvelopeBuilder::State::kRunning;
  });
  if (available_ && remote != nullptr) available_->Update(remote->Segments());
  // The marks are reread only when a recording is open and the annotations' version moved.
  if (file != nullptr && open_ && annotationsVersion != annotationsVersion_) {
    annotationsVersion_ = annotationsVersion;
    marks_ = TimelineMarks::From(*file);
    changed = true;
  }
  if (builder_ && builder_->TakeIfNewer(&envelopeSeen_, &envelope_)) changed = true;
  if (seconds != position_) {
    position_ = seconds;
    changed = true;
  }
  // Following is skipped while dragging, so the view stays still under the pointer.
  if (!dragging_ && geometry_.Follow(position_)) changed = true;
  if (changed) update();
}

EnvelopeBuilder::Status TimelineStrip::BuildStatus() const {
  return builder_ ? builder_->GetStatus() : EnvelopeBuilder::Status{};
}

QColor TimelineStrip::SpeakerColor(std::uint8_t speaker) const {
  if (speaker == Envelope::kNoSpeaker) return QColor(0x9A, 0xA0, 0xA6);
  // Eight colours repeat by channel index: channel 9 takes the colour of channel 1.
  return QColor::fromRgb(kSpeakerColors[speaker % std::size(kSpeakerColors)]);
}

void TimelineStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF all = rect();
  p.fillRect(all, QColor(0x23, 0x26, 0x2B));
  if (!open_ || geometry_.Duration() <= 0) {
    p.setPen(QColor(0x8A, 0x90, 0x96));
    p.drawText(all, Qt::AlignCenter, tr("No recording"));
    return;
  }
  const double w = width();
  const double h = height() - kProgressHeight;
  const double mid = h / 2.0;

  // The envelope, one column per pixel, mirrored about the middle.
  std::uint8_t loudest = 0;
  // The loudest known bucket sets the top of the scale; buckets still unknown are left out of it.
  for (std::size_t b = 0; b < envelope_.BucketCount(); ++b) {
    const std::uint8_t l = envelope_.Level(b);
    if (l != Envelope::kUnknown) loudest = std::max(loudest, l);
  }
  const double top = Envelope::DbOfLevel(loudest);
  if (envelope_.BucketCount() > 0) {
    for (int x = 0; x < width(); ++x) {
      const Envelope::Span s = envelope_.Range(geometry_.TimeAt(x), geometry_.TimeAt(x + 1));
      // Spans not yet built are left blank.
      if (!s.known) continue;
      const double db = Envelope::DbOfLevel(s.level);
      // Maps the 48 dB below the top onto 0..1: with the top at -10 dB, a span at -34 dB gives
      // 24/48 = 0.5, and with mid 30.5 a half-height of 14.25 pixels.
      const double f = std::clamp((db - (top - kShownRangeDb)) / kShownRangeDb, 0.0, 1.0);
      // At least half a pixel either side of the middle, so quiet spans still show a hairline.
      const double half = std::max(0.5, f * (mid - 2));
      p.fillRect(QRectF(x, mid - half, 1, 2 * half), SpeakerColor(s.speaker));
    }
  }

  // Redactions tinted by play mode, seals hatched.
  for (const TimelineMarks::Redaction& r : marks_.Redactions()) {
    const double x0 = geometry_.XOf(r.stretch.from), x1 = geometry_.XOf(r.stretch.to);
    // Marks entirely outside the strip are skipped.
    if (x1 < 0 || x0 > w) continue;
    // At least one pixel wide, so a very short redaction stays visible.
    p.fillRect(QRectF(x0, 0, std::max(1.0, x1 - x0), h), RedactionTint(r.mode));
  }
  for (const TimelineGeometry::Stretch& s : marks_.Seals()) {
    const double x0 = geometry_.XOf(s.from), x1 = geometry_.XOf(s.to);
    if (x1 < 0 || x0 > w) continue;
    const QRectF area(x0, 0, std::max(1.0, x1 - x0), h);
    p.fillRect(area, QColor(0x40, 0x40, 0x48));
    p.fillRect(area, QBrush(QColor(0xB0, 0xB0, 0xB8), Qt::BDiagPattern));
    // The label appears only where the hatched area is over 50 pixels wide.
    if (area.width() > 50) {
      p.setPen(QColor(0xE0, 0xE0, 0xE6));
      p.drawText(area, Qt::AlignCenter, tr("Sealed"));
    }
  }

  // Bookmarks: a line with a flag on top in the bookmark's colour.
  for (const TimelineMarks::Tick& t : marks_.Ticks()) {
    // Rounding and adding 0.5 put the one-pixel line on a pixel's centre, so it is drawn crisp.
    const double x = std::round(geometry_.XOf(t.seconds)) + 0.5;
    // The 4-pixel margin matches the flag's half width, so a flag partly inside the strip is still
    // drawn.
    if (x < -4 || x > w + 4) continue;
    const QColor c = TickColor(t.color);
    p.setPen(QPen(c, 1));
    p.drawLine(QPointF(x, 0), QPointF(x, h));
    QPainterPath flag;
    flag.moveTo(x - 4, 0);
    flag.lineTo(x + 4, 0);
    flag.lineTo(x, 6);
    flag.closeSubpath();
    p.fillPath(flag, c);
  }

  // The play head.
  const double head = std::round(geometry_.XOf(position_));
  p.fillRect(QRectF(head - 1, 0, 2, h), QColor(0xFF, 0xFF, 0xFF));

  // The build's progress, or why there is no envelope; the zoom.
  p.setPen(QColor(0xB8, 0xBE, 0xC4));
  QFont small = font();
  // One and a half points smaller than the widget's font, but never below 6.
  small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.5));
  p.setFont(small);
  const QRectF corner = all.adjusted(4, 2, -4, -kProgressHeight - 1);
  const EnvelopeBuilder::Status st = BuildStatus();
  // A remote recording whose build stays idle got no readable source.
  if (remote_ && st.state == EnvelopeBuilder::State::kIdle) {
    p.drawText(corner, Qt::AlignRight | Qt::AlignBottom,
               tr("No loudness: the download cannot be read"));
  } else if (st.state == EnvelopeBuilder::State::kRunning) {
    // The bar's width is the build's progress, a fraction of the strip's width.
    p.fillRect(QRectF(0, h, w * st.progress, kProgressHeight), QColor(0x4E, 0x9B, 0xD6));
    p.drawText(
        corner, Qt::AlignRight | Qt::AlignBottom,
        remote_ ? tr("Loudness of what is downloaded: %1%").arg(static_cast<int>(st.progress * 100))
                : tr("Loudness %1%").arg(static_cast<int>(st.progress * 100)));
  } else if (st.state == EnvelopeBuilder::State::kFailed) {
    p.drawText(corner, Qt::AlignRight | Qt::AlignBottom,
               tr("No loudness: %1").arg(QString::fromStdString(st.why)));
  }
  // The small margin above 1 keeps floating-point noise from showing the zoom at ×1.0.
  if (geometry_.Zoom() > 1.0001) {
    p.drawText(corner, Qt::AlignRight | Qt::AlignTop,
               tr("%1 \u2013 %2 (\u00d7%3)")
                   .arg(TimeText(geometry_.Start()), TimeText(geometry_.Start() + geometry_.Span()))
                   .arg(geometry_.Zoom(), 0, 'f', 1));
  }
}

QString TimelineStrip::TipAt(double x) const {
  if (!open_) return {};
  QStringList lines;
  const double t = geometry_.TimeAt(x);
  lines << TimeText(t);
  if (const auto tick = geometry_.TickAt(x, marks_.TickSeconds())) {
    const TimelineMarks::Tick& k = marks_.Ticks()[*tick];
    lines << tr("Bookmark at %1: %2")
                 .arg(TimeText(k.seconds), QString::fromStdString(k.text).toHtmlEscaped());
  }
  if (geometry_.StretchAt(x, marks_.Seals())) lines << tr("Sealed");
  for (const TimelineMarks::Redaction& r : marks_.Redactions()) {
    if (r.stretch.from <= t && t < r.stretch.to)
      lines << tr("Redaction (%1)").arg(ModeName(r.mode));
  }
  // At least 1 ms, so a zero seconds-per-pixel still covers a bucket.
  const Envelope::Span s = envelope_.Range(t, t + std::max(geometry_.SecondsPerPixel(), 0.001));
  // The speaker index is checked against the channel names before use.
  if (s.known && s.speaker != Envelope::kNoSpeaker && s.speaker < channelNames_.size()) {
    lines << channelNames_[s.speaker].toHtmlEscaped();
  }
  return lines.join(QStringLiteral("<br>"));
}

void TimelineStrip::SeekAt(double x, bool sayRefusal) {
  if (!open_) return;
  double t = geometry_.TimeAt(x);
  // A click on a bookmark's tick goes to the bookmark itself.
  if (const auto tick = geometry_.TickAt(x, marks_.TickSeconds())) {
    t = marks_.Ticks()[*tick].seconds;
  }
  // Checked after the snap, so a bookmark inside a seal area is refused too.
  if (marks_.SeekRefused(t)) {
    // The same rule and words as adding a bookmark there.
    if (sayRefusal) emit SeekRefused(tr(Transport::kTextAddSeal));
    return;
  }
  // The play head moves at once rather than waiting for the next Tick.
  position_ = t;
  update();
  emit SeekRequested(t);
}

void TimelineStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
  SeekAt(event->position().x(), true);
}

void TimelineStrip::mouseMoveEvent(QMouseEvent* event) {
  // The button state is checked too, in case the release went to another widget.
  if (dragging_ && (event->buttons() & Qt::LeftButton)) SeekAt(event->position().x(), false);
}

void TimelineStrip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void TimelineStrip::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  if (delta.y() != 0) {
    // One wheel notch (120 units of angleDelta) is one zoom step.
    geometry_.Wheel(event->position().x(), delta.y() / 120.0);
  } else if (delta.x() != 0) {
    // A horizontal notch scrolls a tenth of the strip's width, reversed.
    geometry_.Scroll(-delta.x() / 120.0 * width() / 10.0);
  }
  event->accept();
  update();
}

void TimelineStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // geometry_ maps times to this width, so it follows every resize.
  geometry_.SetWidth(width());
}

// Tool tips are built here from TipAt; returning true keeps the base class from showing the fixed
// tip set in the constructor, and an empty tip hides any tip shown.
bool TimelineStrip::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = TipAt(help->pos().x());
    if (tip.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), tip, this);
    }
    return true;
  }
  return QWidget::event(event);
}
