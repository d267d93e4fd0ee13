#include "density.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QtGlobal>
#include <algorithm>
#include <cmath>

namespace {

// The DPI a design at scale 1 is drawn for on X11 and Wayland alike.
constexpr double kBaseDpi = 96;

double g_user_scale = 1.0;
std::vector<TScreenFactor> g_screen_factors;

struct SavedVariable {
  const char* name;
  bool set = false;
  QByteArray value;
};
SavedVariable g_saved[] = {{"QT_SCALE_FACTOR", false, {}},
                           {"QT_SCREEN_SCALE_FACTORS", false, {}},
                           {"QT_ENABLE_HIGHDPI_SCALING", false, {}}};

// A factor as Qt takes it: a positive, finite number.
bool ReadFactor(QStringView text, double& factor) {
  bool ok = false;
  factor = text.toDouble(&ok);
  return ok && std::isfinite(factor) && factor > 0;
}

}  // namespace

std::vector<TScreenFactor> ParseScreenScaleFactors(const QString& spec) {
  std::vector<TScreenFactor> factors;
  for (const QStringView entry : QStringView(spec).split(u';')) {
    const qsizetype equals = entry.lastIndexOf(u'=');
    double factor = 0;
    if (!ReadFactor(equals < 0 ? entry : entry.mid(equals + 1), factor)) continue;
    factors.push_back({equals < 0 ? QString() : entry.left(equals).toString(), factor});
  }
  return factors;
}

double ScreenScaleFactor(const std::vector<TScreenFactor>& factors, int index, const QString& name) {
  double found = 0;
  for (std::size_t i = 0; i < factors.size(); ++i) {
    const TScreenFactor& f = factors[i];
    if (f.name.isNull() ? static_cast<int>(i) == index : f.name == name) found = f.factor;
  }
  return found > 0 ? std::max(found, 1.0) : 0;
}

void TakeOverHighDpiScaling() {
  for (SavedVariable& v : g_saved) {
    v.set = qEnvironmentVariableIsSet(v.name);
    v.value = qgetenv(v.name);
  }
  // Read as Qt reads them; a value Qt would ignore is ignored here too.
  double factor = 1;
  g_user_scale = ReadFactor(qEnvironmentVariable("QT_SCALE_FACTOR"), factor) ? factor : 1.0;
  g_screen_factors = ParseScreenScaleFactors(qEnvironmentVariable("QT_SCREEN_SCALE_FACTORS"));
  // Qt applies both even with its platform scaling off.
  qunsetenv("QT_SCALE_FACTOR");
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
}

int PixelsPerInch(const QScreen& screen) {
  const int index = static_cast<int>(QGuiApplication::screens().indexOf(const_cast<QScreen*>(&screen)));
  const double screen_factor = ScreenScaleFactor(g_screen_factors, index, screen.name());
  const double dpi = screen_factor > 0 ? kBaseDpi * screen_factor : screen.logicalDotsPerInchY();
  // With Qt's scaling off the ratio is the Wayland output's own scale.
  return static_cast<int>(std::lround(dpi * screen.devicePixelRatio() * g_user_scale));
}

void RestoreHighDpiEnvironment() {
  for (const SavedVariable& v : g_saved) {
    if (v.set) qputenv(v.name, v.value);
    else qunsetenv(v.name);
  }
}
