#include "labelfont.h"

#include <QFontMetrics>
#include <QRawFont>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "formloader.h"

TLabelFont LoadLabelFont(const TFont& desc) {
  TLabelFont result;
  QFont& font = result.font;
  font = QFont(QString::fromLatin1(desc.name));
  font.setPixelSize(std::max(1, std::abs(desc.height)));
  font.setBold(desc.bold);
  font.setUnderline(desc.underline);
  const QFontMetrics metrics(font);
  result.qt_ascent = metrics.ascent();
  result.win_ascent = metrics.ascent();
  result.win_height = metrics.ascent() + metrics.descent();

  const QRawFont raw = QRawFont::fromFont(font);
  const QByteArray os2 = raw.fontTable("OS/2");
  const QByteArray head = raw.fontTable("head");
  // OpenType's layout: usWinAscent and usWinDescent at bytes 74 and 76 of
  // the OS/2 table, unitsPerEm at byte 18 of head, all big-endian.
  if (os2.size() >= 78 && head.size() >= 20) {
    const auto u16 = [](const QByteArray& table, int offset) {
      return qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(table.constData()) + offset);
    };
    const double units_per_em = u16(head, 18);
    if (units_per_em > 0) {
      const double px = font.pixelSize();
      result.win_ascent = static_cast<int>(std::lround(px * u16(os2, 74) / units_per_em));
      result.win_height = result.win_ascent + static_cast<int>(std::lround(px * u16(os2, 76) / units_per_em));
    }
  }
  return result;
}

QString DrawnText(const std::string& caption) {
  QString text;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size()) ++i;
      else continue;
    }
    text += QChar::fromLatin1(caption[i]);
  }
  return text;
}
