#pragma once
// The timeline strip under the transport: the whole recording at a glance.
// The loudness envelope (each bucket in the colour of the channel that was
// loudest in it, so the speakers' turns show), computed in the background
// with a progress line until it is complete; the bookmarks as ticks in
// their colours (the pointer over one shows its note); seal areas hatched,
// redaction areas tinted by their play mode; the play head. A click or a
// drag seeks (to the bookmark itself on its tick; refused inside a seal
// area, as adding a bookmark is); the
// wheel zooms about the pointer, and the strip follows the play head.
//
// The geometry and the marks are document/ui's TimelineGeometry and
// TimelineMarks; the envelope is document's EnvelopeBuilder, on a decoder
// and byte source of its own, so the player is never held up by it.
//
// Threads: the main thread.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/DownloadedSource.h"
#include "document/Envelope.h"
#include "document/EnvelopeBuilder.h"
#include "document/ui/TimelineGeometry.h"
#include "document/ui/TimelineMarks.h"

class HTTPInputSource;
class KSFFile;

class TimelineStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 64;

  explicit TimelineStrip(QWidget* parent = nullptr);
  ~TimelineStrip() override;

  // Another recording (or none: file null). path: where the envelope's own
  // source reads a local recording; remote: the player's byte source of a
  // remote one, whose downloaded bytes the envelope follows (read through
  // a handle of its own). cacheFolder empty: the user's cache folder.
  void SetRecording(const KSFFile* file, const std::string& path, HTTPInputSource* remote,
                    const std::string& cacheFolder = {});
  // The play head at `seconds`; the annotations are read again when their
  // version moved (Document::AnnotationsVersion). Also takes what the
  // envelope's build has made since the last call, and tells it what has
  // been downloaded of a remote recording (remote: its byte source, null
  // for a local one).
  void Tick(const KSFFile* file, double seconds, std::uint64_t annotationsVersion,
            const HTTPInputSource* remote = nullptr);

  // For tests.
  const TimelineGeometry& Geometry() const { return geometry_; }
  const TimelineMarks& Marks() const { return marks_; }
  const Envelope& CurrentEnvelope() const { return envelope_; }
  EnvelopeBuilder::Status BuildStatus() const;
  // What the pointer at x shows (the tool tip's text).
  QString TipAt(double x) const;

 signals:
  // A click or drag asks to seek here.
  void SeekRequested(double seconds);
  // A click inside a seal area: why it does not seek.
  void SeekRefused(const QString& why);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void SeekAt(double x, bool sayRefusal);
  QColor SpeakerColor(std::uint8_t speaker) const;

  TimelineGeometry geometry_;
  TimelineMarks marks_;
  Envelope envelope_;
  // A remote recording's downloaded stretches, for the build's source;
  // cancelled before the build is waited for.
  std::shared_ptr<DownloadedSource::Availability> available_;
  std::unique_ptr<EnvelopeBuilder> builder_;
  // Builds of earlier recordings, told to stop and let go once they have
  // (Tick): waiting for them here could hold the window up while a build at
  // the lowest priority waits for the processor.
  std::vector<std::unique_ptr<EnvelopeBuilder>> retired_;
  std::uint64_t envelopeSeen_ = 0;
  std::uint64_t annotationsVersion_ = 0;
  std::vector<QString> channelNames_;
  bool remote_ = false;
  bool open_ = false;
  double position_ = 0;
  bool dragging_ = false;
};
