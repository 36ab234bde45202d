#pragma once
// The window of one video stream: "Video Stream #n", the picture
// (VideoView), a scale menu ("Scale", 50% ... 200%: the window is sized so
// that the picture is that share of the stream's size) and a size line
// ("view WxH (stream WxH)"). The main window creates one per stream it
// shows, hands it the pictures on its 0.02 s timer, and keeps its place
// between runs ("VideoWnd%i.Frame" in the user defaults).
//
// Threads: the main thread.

#include <QWidget>

#include "document/ui/VideoScale.h"
#include "video/RgbPicture.h"

class KSFFile;
class QComboBox;
class QLabel;
class UserDefaults;
class VideoView;

class VideoWnd : public QWidget {
  Q_OBJECT

 public:
  // The window of stream n (0 ... 7); frames: where it keeps its place
  // (may be null).
  VideoWnd(int stream, UserDefaults* frames, QWidget* parent = nullptr);
  ~VideoWnd() override;

  int Stream() const { return stream_; }
  // The recording whose stream this is: the picture is cleared and the
  // size line shows the stream's size.
  void SetKSFFile(const KSFFile* file);
  void SetVideoImg(PictureRef picture);
  VideoView* View() const { return view_; }
  QComboBox* ScalePopup() const { return scale_; }
  QLabel* Info() const { return info_; }
  VideoScale::Size StreamSize() const { return streamSize_; }

  // Keeps the window's place in the user defaults.
  void SaveFrame();
  // A scale item chosen (1 ... 5; 0 is "Scale" and does nothing).
  void OnScalePopup(int index);
  // The size line and the scale item that matches the view.
  void DispStat();

 signals:
  // The user closed the window.
  void Closed(int stream);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string FrameKey() const;

  int stream_;
  UserDefaults* frames_;
  VideoScale::Size streamSize_;
  VideoView* view_ = nullptr;
  QComboBox* scale_ = nullptr;
  QLabel* info_ = nullptr;
};
