#pragma once
// The play button's pictures by number, drawn once on first request and
// kept: 11 "ButtonPlay" (stopped: a play triangle), 12 "ButtonPlayX1"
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
  static constexpr int kPlay = 11;
  static constexpr int kPlayX1 = 12;
  static constexpr int kPlaySign = 13;

  QIcon Image(int index);
  // The picture's name, empty for an unknown number.
  static const char* Name(int index);

 private:
  static QIcon Draw(int index);

  std::map<int, QIcon> cache_;
};
