#pragma once
// The pictures of the bookmark list and the play button by number, drawn
// once on first request and kept. 0 to 10 mark the bookmark list's rows:
// 0 "BMImgEmpty" (mute markers: nothing), 1 "BMImgManual" (a note),
// 2 "BMImgDocket", 3 "BMImgDCutBeg" and 4 "BMImgDCutEnd" (redaction),
// 5 "BMImgSealBeg" and 6 "BMImgSealEnd", 7 "BMImgAuto" (the recorder's time
// markers), 8 "BMImgAttach", 9 "BMImgAttachSeal", 10 "BMImgSpeak" (a note
// with CAD parameters). 11 "ButtonPlay" (stopped: a play triangle), 12 "ButtonPlayX1"
// (playing at a speed other than 1.0: pressing returns to 1.0, so it shows
// "1x"), 13 "ButtonPlaySign" (playing at 1.0: pressing plays at the last
// other speed, so it shows a fast-play sign). Other numbers give a null
// icon.
//
// Threads: the main thread.

#include <QIcon>
#include <map>

class ImageIcons {
 public:
  static constexpr int kFirstBookmark = 0;
  static constexpr int kLastBookmark = 10;
  static constexpr int kPlay = 11;
  static constexpr int kPlayX1 = 12;
  static constexpr int kPlaySign = 13;

  QIcon Image(int index);
  // The picture's name, empty for an unknown number.
  static const char* Name(int index);

 private:
  static QIcon Draw(int index);
  static QIcon DrawBookmark(int index);

  std::map<int, QIcon> cache_;
};
