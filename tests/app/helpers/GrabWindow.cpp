// grab-window: saves what an X11 window shows as a PNG file, for the
// whole-program test's screenshot.
//
//   grab-window WINDOW-ID OUT.png
//
// Exit status 0 saved, 1 not.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: grab-window WINDOW-ID OUT.png\n");
    return 1;
  }
  bool ok = false;
  const WId window = QString::fromLocal8Bit(argv[1]).toULongLong(&ok, 0);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!ok || screen == nullptr) {
    std::fprintf(stderr, "grab-window: no window %s or no screen\n", argv[1]);
    return 1;
  }
  const QPixmap picture = screen->grabWindow(window);
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "grab-window: cannot grab %s into %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
