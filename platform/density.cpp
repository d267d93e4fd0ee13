#include "density.h"

#include <QByteArray>
#include <QScreen>
#include <QtGlobal>
#include <cmath>

namespace {

double g_user_scale = 1.0;

struct SavedVariable {
  const char* name;
  bool set = false;
  QByteArray value;
};
SavedVariable g_saved[] = {{"QT_SCALE_FACTOR", false, {}}, {"QT_ENABLE_HIGHDPI_SCALING", false, {}}};

}  // namespace

void TakeOverHighDpiScaling() {
  for (SavedVariable& v : g_saved) {
    v.set = qEnvironmentVariableIsSet(v.name);
    v.value = qgetenv(v.name);
  }
  // Read as Qt reads it; a value Qt would ignore is ignored here too.
  bool ok = false;
  const double factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
  g_user_scale = ok && std::isfinite(factor) && factor > 0 ? factor : 1.0;
  // Qt applies QT_SCALE_FACTOR even with its platform scaling off.
  qunsetenv("QT_SCALE_FACTOR");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
}

int PixelsPerInch(const QScreen& screen) {
  return static_cast<int>(std::lround(screen.logicalDotsPerInchY() * g_user_scale));
}

void RestoreHighDpiEnvironment() {
  for (const SavedVariable& v : g_saved) {
    if (v.set) qputenv(v.name, v.value);
    else qunsetenv(v.name);
  }
}
