// The screen saver's form in this process, on the display in DISPLAY, with
// the slideshow's own timers disarmed once it has started so that only the
// benchmark changes the picture.
//
//   gui_bench repaint FILE RUNS
//     Shows FILE through ShowPicture, then times form->Widget()->repaint():
//     the first one (decode, scale, draw) apart, then RUNS more.
//   gui_bench show FILE RUNS
//     From a taken picture (bytes in memory, header read: what the worker
//     hands over) to the picture on the screen, as another X client reads it
//     back: ShowPicture, the paint that decodes and scales, the flush, and the
//     server's copy. The picture is hidden and a fresh one loaded between runs.
//   gui_bench memory COUNT REFERENCE
//     Pictures from the real library on its default folders, shown and
//     painted one after another; resident memory after the 10th and the
//     COUNTth, each time with the picture REFERENCE shown again, as it is
//     and after malloc_trim(), which tells memory still in use from memory
//     glibc keeps for reuse.
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "formwidget.h"
#include "forms.h"
#include "gui_screen.h"
#include "jpeg.h"
#include "main.h"
#include "memstream.h"
#include "zibblezdll.h"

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

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<TJPEGImage> Load(const std::vector<char>& bytes) {
  TMemoryStream stream;
  stream.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  stream.SetPosition(0);
  auto picture = std::make_unique<TJPEGImage>();
  picture->LoadFromStream(stream);
  return picture;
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
  const auto picture = Load(ReadFile(file));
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

int Show(const std::string& file, int runs) {
  auto form = StartedForm();
  ScreenCentre centre;
  const std::vector<char> bytes = ReadFile(file);
  std::vector<double> client, screen;
  for (int i = 0; i < runs; ++i) {
    form->imZibble->SetVisible(false);
    form->Widget()->repaint();
    if (!Pump([&] { return !centre.Lit(); }, 5000)) throw std::runtime_error("the screen did not clear");
    const auto picture = Load(bytes);

    const auto start = Clock::now();
    form->ShowPicture(*picture, "file://" + file);
    form->imZibble->SetVisible(true);
    form->Widget()->repaint();
    client.push_back(MillisecondsSince(start));
    while (!centre.Lit()) {
    }
    screen.push_back(MillisecondsSince(start));
  }
  std::printf("taken to on screen: median %.1f ms (ShowPicture and paint %.1f ms), min %.1f, max %.1f over %d\n",
              Percentile(screen, 0.5), Percentile(client, 0.5), Percentile(screen, 0), Percentile(screen, 1), runs);
  return 0;
}

struct Resident {
  long raw, trimmed;  // KiB; trimmed: after glibc gave back the free memory it keeps
};

int Memory(int count, const std::string& reference_file) {
  auto form = StartedForm();
  const auto show = [&](const TJPEGImage& picture, const std::string& url) {
    form->ShowPicture(picture, url);
    form->Widget()->repaint();
    QCoreApplication::processEvents();
  };
  // Resident memory depends on the picture on the screen, so both readings
  // are taken with the same one shown.
  const auto reference = Load(ReadFile(reference_file));
  const auto resident = [&] {
    show(*reference, "file://" + reference_file);
    Resident r{StatusKilobytes("VmRSS:"), 0};
    malloc_trim(0);
    r.trimmed = StatusKilobytes("VmRSS:");
    return r;
  };
  Resident after10{};
  for (int shown = 1; shown <= count; ++shown) {
    std::string url;
    std::unique_ptr<TJPEGImage> picture;
    for (int tries = 0; !picture; ++tries) {
      if (tries == 1000) throw std::runtime_error("the library hands out no pictures");
      picture = FetchRandomPicture(url);
    }
    show(*picture, url);
    if (shown == 10) after10 = resident();
  }
  const Resident after = resident();
  const auto change = [](long a, long b) { return 100.0 * static_cast<double>(b - a) / static_cast<double>(a); };
  std::printf("resident after 10 pictures %.1f MiB, after %d %.1f MiB (%+.1f%%); with free memory trimmed %.1f and "
              "%.1f MiB (%+.1f%%); peak %.1f MiB\n",
              after10.raw / 1024.0, count, after.raw / 1024.0, change(after10.raw, after.raw),
              after10.trimmed / 1024.0, after.trimmed / 1024.0, change(after10.trimmed, after.trimmed),
              StatusKilobytes("VmHWM:") / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "repaint" || mode == "show") && argc == 4) && !(mode == "memory" && argc == 4)) {
    std::fprintf(stderr, "usage: gui_bench repaint|show FILE RUNS | memory COUNT REFERENCE\n");
    return 2;
  }
  TApplication app(argc, argv);
  int code = 1;
  try {
    code = mode == "repaint" ? Repaint(argv[2], std::stoi(argv[3]))
           : mode == "show"  ? Show(argv[2], std::stoi(argv[3]))
                             : Memory(std::stoi(argv[2]), argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gui_bench: %s\n", e.what());
  }
  // As the program does: the worker may be inside a library call.
  std::fflush(nullptr);
  _exit(code);
}
