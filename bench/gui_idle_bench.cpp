// The baseline for the program's idle CPU: a bare Qt event loop with a black
// full-screen window and the program's three timers (a 1 ms one-shot, 100 ms
// and 10 s), whose ticks do nothing. Runs until killed.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  window.setStyleSheet("background: black");
  window.showFullScreen();
  QTimer::singleShot(1, [] {});
  QTimer loading, update;
  QObject::connect(&loading, &QTimer::timeout, [] {});
  QObject::connect(&update, &QTimer::timeout, [] {});
  loading.start(100);
  update.start(10000);
  return app.exec();
}
