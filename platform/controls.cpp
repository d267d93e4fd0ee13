#include "controls.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cmath>

#include "formwidget.h"
#include "jpeg.h"
#include "labelfont.h"

int TScale::operator()(int design_pixels) const noexcept {
  if (ppi == design_ppi) return design_pixels;
  return static_cast<int>(std::lround(static_cast<double>(design_pixels) * ppi / design_ppi));
}

// ---------------------------------------------------------------- components

TComponent::TComponent(std::string name, FormWidget& window) : name_(std::move(name)), window_(window) {}
TComponent::~TComponent() = default;

TControl::TControl(std::string name, FormWidget& window, const TDesignBounds& bounds, bool visible,
                   const TScale& scale)
    : TComponent(std::move(name), window),
      left_(scale(bounds.left)),
      top_(scale(bounds.top)),
      width_(scale(bounds.width)),
      height_(scale(bounds.height)),
      visible_(visible) {}

QRect TControl::BoundsRect() const { return QRect(left_, top_, width_, height_); }

void TControl::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  Invalidate();
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Invalidate();
}

void TControl::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  Invalidate();
}

void TControl::Invalidate() {
  if (width_ > 0 && height_ > 0) Window().Invalidate(BoundsRect());
}

QRect TControl::PrepareToPaint(int) { return QRect(); }

// ---------------------------------------------------------------- labels

TLabel::TLabel(const TLabelDesign& design, FormWidget& window, const TScale& scale)
    : TControl(design.name, window, design.bounds, design.visible, scale),
      OnClick(design.on_click),
      caption_(design.caption),
      font_(design.font),
      design_font_height_(design.font.height),
      alignment_(design.alignment),
      transparent_(design.transparent),
      hand_pointer_(design.hand_pointer),
      color_(design.color) {
  // Labels size themselves to their text from the start.
  Rescale(scale);
}

TLabel::~TLabel() = default;

void TLabel::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Measure();
  Invalidate();
}

void TLabel::Rescale(const TScale& scale) {
  font_.height = scale(design_font_height_);
  drawn_ = std::make_unique<TLabelFont>(LoadLabelFont(font_));
  Measure();
}

void TLabel::Measure() {
  const QFontMetrics metrics(drawn_->font);
  QString text = DrawnText(caption_);
  if (text.isEmpty()) text = QStringLiteral(" ");
  const int width = metrics.horizontalAdvance(text);
  const int height = drawn_->win_height;
  const int left = alignment_ == TAlignment::RightJustify ? Left() + Width() - width : Left();
  SetBounds(left, Top(), width, height);
}

void TLabel::Paint(QPainter& painter) {
  const QRect bounds = BoundsRect();
  if (!transparent_) painter.fillRect(bounds, QColor::fromRgb(color_));
  painter.setFont(drawn_->font);
  painter.setPen(QColor::fromRgb(font_.color));
  // The label's box is measured with the usWin metrics, so its text sits
  // with the baseline usWinAscent below the top, whatever Qt's own ascent
  // for the font is.
  const int shift = drawn_->win_ascent - drawn_->qt_ascent;
  painter.drawText(bounds.translated(0, shift), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic,
                   QString::fromLatin1(caption_));
}

// ---------------------------------------------------------------- images

TImage::TImage(const TImageDesign& design, FormWidget& window, const TScale& scale)
    : TControl(design.name, window, design.bounds, design.visible, scale),
      auto_size_(design.auto_size),
      stretch_(design.stretch) {}

TImage::~TImage() = default;

void TImage::SetStretch(bool value) {
  stretch_ = value;
  Invalidate();
}

void TImage::SetPicture(const TJPEGImage& picture) {
  auto copy = std::make_unique<TJPEGImage>();
  copy->Assign(picture);
  picture_ = std::move(copy);
  ready_ = nullptr;
  if (auto_size_ && picture.Width() > 0 && picture.Height() > 0)
    SetBounds(Left(), Top(), picture.Width(), picture.Height());
  Invalidate();
}

QRect TImage::PrepareToPaint(int screen_depth) {
  ready_ = nullptr;
  if (!picture_) return QRect();
  // A stretched picture is decoded straight to the control's size.
  const auto decode = [&]() -> const TJPEGPixels& {
    return stretch_ ? picture_->Pixels(screen_depth, Width(), Height()) : picture_->Pixels(screen_depth);
  };
  const TJPEGPixels* pixels = nullptr;
  try {
    pixels = &decode();
    // The control keeps its bounds until the next picture replaces this
    // one, so the compressed bytes have done their work.
    picture_->KeepOnlyPixels();
  } catch (...) {
    // Reported once, after this paint; this and later paints draw what was
    // decoded of the picture.
    Window().ReportAfterPaint(std::current_exception());
    try {
      pixels = &decode();
    } catch (...) {
      return QRect();
    }
  }
  if (!pixels->data || pixels->width <= 0 || pixels->height <= 0) return QRect();
  ready_ = pixels;
  const QRect bounds = BoundsRect();
  return bounds.intersected(QRect(bounds.topLeft(), QSize(pixels->width, pixels->height)));
}

void TImage::Paint(QPainter& painter) {
  if (!ready_) return;
  const QImage image(reinterpret_cast<const uchar*>(ready_->data), ready_->width, ready_->height,
                     static_cast<qsizetype>(ready_->stride), QImage::Format_RGB32);
  painter.drawImage(QPoint(Left(), Top()), image, QRect(QPoint(0, 0), QSize(Width(), Height())));
  ready_ = nullptr;
}
