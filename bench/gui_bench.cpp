// The screen saver's form in this process, on the display in DISPLAY.
//
//   gui_bench repaint FILE RUNS
//     With the slideshow's timers disarmed once it has started, shows FILE
//     through ShowPicture, then times form->Widget()->repaint(): the first
//     one (decode, scale, draw) apart, then RUNS more.
//   gui_bench slideshow COUNT
//     The slideshow as shipped, its timers armed, on the library's folders as
//     the environment sets them, except that the 10 s wait is cut short: a
//     20 ms timer of the benchmark calls tiUpdateTimer whenever the worker is
//     not loading and the last picture has been painted, so COUNT pictures
//     (and one more) arrive one after another as fast as the worker has them.
//     Prints the longest time the UI thread ran between two waits of its
//     event loop, from after the first full-screen paint (which belongs to
//     start-up) to a second after the last picture; for COUNT 20 or more,
//     resident memory after the 10th and the COUNTth picture, with nothing
//     trimmed, alone and as the median of ten pictures from there.
//   gui_bench modechange COUNT COMMAND...
//     The same slideshow; once the first picture is painted and the next
//     waits ready in the slot, runs COMMAND (xrandr giving the form's monitor
//     another mode) and times the UI thread from then on: the form laid out
//     anew, then COUNT pictures, the first of them prepared for the old size.
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application.h"
#include "formwidget.h"
#include "forms.h"
#include "jpeg.h"
#include "main.h"
#include "supply_testjpeg.h"
#include "updatethread.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

template <class Pred>
bool Pump(Pred done, int timeout_ms) {
  const auto start = Clock::now();
  while (!done()) {
    if (MillisecondsSince(start) > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Runs the event loop as the program does, waiting for events, until done
// holds; false on timeout.
template <class Pred>
bool RunLoop(Pred done, int timeout_ms) {
  const auto start = Clock::now();
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done() || MillisecondsSince(start) > timeout_ms) loop.quit();
  });
  check.start(5);
  if (!done()) loop.exec();
  return done();
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// The form shown full screen and laid out, its slideshow stopped.
std::unique_ptr<TfmZibbleSS> StartedForm() {
  auto form = std::make_unique<TfmZibbleSS>();
  form->Show();
  if (!Pump([&] { return form->Updater() != nullptr; }, 10000)) throw std::runtime_error("the form did not start");
  form->tiLoading->SetEnabled(false);
  form->tiUpdate->SetEnabled(false);
  return form;
}

int Repaint(const std::string& file, int runs) {
  auto form = StartedForm();
  const auto picture = LoadPicture(ReadFile(file));
  form->ShowPicture(*picture, "file://" + file);
  auto start = Clock::now();
  form->Widget()->repaint();
  const double first = MillisecondsSince(start);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    form->Widget()->repaint();
    times.push_back(MillisecondsSince(start));
  }
  // The same paint into an image of the window's size: the program's own
  // drawing, without handing the window's pixels to the X server.
  QImage target(form->Width(), form->Height(), QImage::Format_RGB32);
  std::vector<double> paints;
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    form->Widget()->render(&target);
    paints.push_back(MillisecondsSince(start));
  }
  std::printf("repaint %dx%d showing %dx%d: first %.1f ms (decode, scale, draw); then median %.3f ms, p90 %.3f ms "
              "over %d\n",
              form->Width(), form->Height(), picture->Width(), picture->Height(), first, Percentile(times, 0.5),
              Percentile(times, 0.9), runs);
  std::printf("paint alone (into an image, no flush to the X server): median %.3f ms, p90 %.3f ms over %d\n",
              Percentile(paints, 0.5), Percentile(paints, 0.9), runs);
  return 0;
}

// Where the UI thread waits: the event loop's poll. Qt on Linux runs its
// loop on GLib's default main context, which dispatches the events inside the
// same iteration that waited for them, so the dispatcher's aboutToBlock and
// awake signals bracket the work as well as the wait; the poll function of
// the context brackets the wait alone.
class LoopWatch {
 public:
  static LoopWatch& Instance() {
    static LoopWatch watch;
    return watch;
  }
  void Install() {
    GMainContext* context = g_main_context_default();
    original_ = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, &LoopWatch::Poll);
  }
  // Starts the record from now, as if the loop had just woken.
  void Start() {
    recording_ = true;
    awake_since_ = Clock::now();
    what_.clear();
  }
  void Stop() { recording_ = false; }
  // Names work done in the current stretch.
  void Note(const char* what) {
    if (!recording_ || what_.find(what) != std::string::npos) return;
    if (!what_.empty()) what_ += ", ";
    what_ += what;
  }

  long polls = 0;
  double longest_ms = 0;
  std::string longest_what;
  int over_16ms = 0;

 private:
  static gint Poll(GPollFD* fds, guint count, gint timeout) {
    LoopWatch& w = Instance();
    ++w.polls;
    if (w.recording_) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - w.awake_since_).count();
      w.over_16ms += ms > 16 ? 1 : 0;
      if (ms > w.longest_ms) {
        w.longest_ms = ms;
        w.longest_what = w.what_.empty() ? "timers and events" : w.what_;
      }
    }
    const gint result = w.original_(fds, count, timeout);
    w.awake_since_ = Clock::now();
    w.what_.clear();
    return result;
  }

  GPollFunc original_ = nullptr;
  bool recording_ = false;
  Clock::time_point awake_since_;
  std::string what_;
};

// Notes each paint of the window and the counter it showed.
class PaintNoter : public QObject {
 public:
  explicit PaintNoter(std::function<int()> shown) : shown_(std::move(shown)) {}
  int painted = 0;  // the counter at the latest paint

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      painted = shown_();
      LoopWatch::Instance().Note("a paint of the window");
    }
    return false;
  }

 private:
  std::function<int()> shown_;
};

// Runs a command to its end, from this thread; true when it exits with 0.
bool RunCommand(const std::vector<char*>& command) {
  std::vector<char*> argv(command);
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// change: run once, outside the record, when the first picture is painted
// and the next waits ready; the record then starts afresh.
int Slideshow(int count, const std::vector<char*>& change = {}) {
  LoopWatch& watch = LoopWatch::Instance();
  watch.Install();
  auto form = std::make_unique<TfmZibbleSS>();
  const auto shown = [&] { return std::stoi(form->lbCounter->Caption()); };
  PaintNoter painter(shown);
  form->Widget()->installEventFilter(&painter);
  form->Show();
  if (!RunLoop([&] { return form->Updater() != nullptr; }, 10000)) throw std::runtime_error("the form did not start");
  if (watch.polls == 0) throw std::runtime_error("the event loop does not run on GLib's main context");

  // Resident memory in one state for every picture: it is shown and painted,
  // and the worker holds the next one ready (read just before a take that
  // succeeds). Which pictures those are still moves the figure by some MiB,
  // so ten readings in a row are taken together.
  std::vector<long> resident(count + 1, -1);  // KiB, by picture shown
  // One picture at a time: the next is taken 100 ms after this one has been
  // painted, as the program's 10 s would allow. The first may come through
  // the form's own timers.
  int handled = 0;
  bool changed = false;
  int counted_from = 0;  // pictures shown before the record started
  std::optional<Clock::time_point> painted_at;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    const int now_shown = shown();
    if (now_shown > handled) {
      if (painter.painted < now_shown) return;
      if (!painted_at) painted_at = Clock::now();
      if (MillisecondsSince(*painted_at) < 100) return;
      painted_at.reset();
      handled = now_shown;
    }
    if (handled > count + counted_from || form->Updater()->Loading()) return;
    if (!change.empty() && !changed && now_shown == 1) {
      watch.Stop();
      if (!RunCommand(change)) {
        std::fprintf(stderr, "gui_bench: %s failed\n", change.front());
        std::fflush(nullptr);
        _exit(1);
      }
      changed = true;
      counted_from = now_shown;
      watch.Start();
      return;
    }
    const long kib = StatusKilobytes("VmRSS:");
    form->tiUpdateTimer();
    if (shown() == now_shown) return;
    watch.Note("ShowPicture");
    if (now_shown >= 1 && now_shown <= count) resident[now_shown] = kib;
  });

  const auto start = Clock::now();
  watch.Start();
  driver.start(20);
  // Until the picture after the COUNTth has been taken and painted.
  if (!RunLoop([&] { return handled > count + counted_from; }, 60000 * count))
    throw std::runtime_error("only " + std::to_string(shown()) + " pictures in time");
  driver.stop();
  const double elapsed_s = MillisecondsSince(start) / 1000;
  const auto settled = Clock::now();
  RunLoop([&] { return MillisecondsSince(settled) > 1000; }, 2000);
  watch.Stop();

  if (changed)
    std::printf("mode change: the window %dx%d after the change\n", form->Width(), form->Height());
  std::printf("slideshow: %d pictures in %.1f s, each as soon as the worker had it\n", shown(), elapsed_s);
  std::printf("  UI thread: longest stretch between two waits of the event loop %.1f ms (%s); %d stretches over 16 "
              "ms; first full-screen paint not counted\n",
              watch.longest_ms, watch.longest_what.c_str(), watch.over_16ms);
  if (count < 20) return 0;
  const auto median_mib = [&](int first) {
    std::vector<double> values;
    for (int n = first; n < first + 10; ++n)
      if (resident[n] > 0) values.push_back(resident[n] / 1024.0);
    return values.empty() ? -1.0 : Percentile(values, 0.5);
  };
  const double early = median_mib(10), late = median_mib(count - 9);
  std::printf("  resident, a picture shown and the next ready: after picture 10 %.1f MiB, after picture %d %.1f MiB; "
              "median of pictures 10-19 %.1f MiB, of %d-%d %.1f MiB (%+.1f%%); peak %.1f MiB\n",
              resident[10] / 1024.0, count, resident[count] / 1024.0, early, count - 9, count, late,
              100 * (late - early) / early, StatusKilobytes("VmHWM:") / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!(mode == "repaint" && argc == 4) && !(mode == "slideshow" && argc == 3) && !(mode == "modechange" && argc > 3)) {
    std::fprintf(stderr, "usage: gui_bench repaint FILE RUNS | slideshow COUNT | modechange COUNT COMMAND...\n");
    return 2;
  }
  const std::vector<char*> change(argv + (mode == "modechange" ? 3 : argc), argv + argc);
  TApplication app(argc, argv);
  int code = 1;
  try {
    code = mode == "repaint" ? Repaint(argv[2], std::stoi(argv[3])) : Slideshow(std::stoi(argv[2]), change);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gui_bench: %s\n", e.what());
  }
  // As the program does: the worker may be inside a library call.
  std::fflush(nullptr);
  _exit(code);
}
