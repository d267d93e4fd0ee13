// Forms and their controls: components, label metrics, the timer's arming,
// and loading a form from its description. The Qt window that draws them and
// turns Qt's events into theirs is formwidget.cpp.
#include "forms.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QRawFont>
#include <QScreen>
#include <QtEndian>
#include <cmath>

#include "covers.h"
#include "density.h"
#include "display.h"
#include "exception.h"
#include "formdesc.h"
#include "formwidget.h"
#include "forms_internal.h"
#include "hostwindow.h"
#include "jpeg.h"
#include "monitors.h"

// ---------------------------------------------------------------- helpers

namespace {

// a * b / c rounded: a design size at another density.
int MulDiv(int a, int b, int c) {
  return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

// The monitor that holds the design rectangle's centre, else the primary.
QScreen* ScreenOfDesign(int left, int top, int width, int height) {
  QScreen* screen = QGuiApplication::screenAt(QPoint(left + width / 2, top + height / 2));
  return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

// ---------------------------------------------------------------- components

TComponent::~TComponent() = default;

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
  if (owner_ && owner_->widget_ && width_ > 0 && height_ > 0)
    owner_->widget_->update(owner_->widget_->ToWindow(QRect(left_, top_, width_, height_)));
}

// A label's font with the metrics its size comes from. Its height is
// round(px * usWinAscent / unitsPerEm) + round(px * usWinDescent / unitsPerEm)
// from the font's OS/2 and head tables: the line height the form's design
// sizes were drawn with (Tahoma: 16 at 13 px, 29 at 24 px), on which the
// band and every text line's place depend. QFontMetrics::height() takes the
// hhea metrics instead (11 for Tahoma at 13 px) and would move them all.
namespace {

void LoadLabelFont(const TFont& desc, QFont& font, int& win_ascent, int& win_height, int& qt_ascent) {
  font = QFont(QString::fromLatin1(desc.name));
  font.setPixelSize(std::max(1, std::abs(desc.height)));
  font.setBold(desc.bold);
  font.setUnderline(desc.underline);
  const QFontMetrics metrics(font);
  qt_ascent = metrics.ascent();
  win_ascent = metrics.ascent();
  win_height = metrics.ascent() + metrics.descent();

  const QRawFont raw = QRawFont::fromFont(font);
  const QByteArray os2 = raw.fontTable("OS/2");
  const QByteArray head = raw.fontTable("head");
  if (os2.size() >= 78 && head.size() >= 20) {
    const auto u16 = [](const QByteArray& table, int offset) {
      return qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(table.constData()) + offset);
    };
    const double units_per_em = u16(head, 18);
    if (units_per_em > 0) {
      const double px = font.pixelSize();
      win_ascent = static_cast<int>(std::lround(px * u16(os2, 74) / units_per_em));
      win_height = win_ascent + static_cast<int>(std::lround(px * u16(os2, 76) / units_per_em));
    }
  }
}

// The text as drawn: "&" underlines the next character and is not drawn,
// "&&" draws one "&".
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

}  // namespace

TLabel::TLabel() : impl_(std::make_unique<Impl>()) {}
TLabel::~TLabel() = default;

void TLabel::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Measure();
  Invalidate();
}

void TLabel::Measure() {
  const QFontMetrics metrics(impl_->font);
  QString text = DrawnText(caption_);
  if (text.isEmpty()) text = QStringLiteral(" ");
  const int width = metrics.horizontalAdvance(text);
  const int height = impl_->win_height;
  const int left = alignment_ == TAlignment::RightJustify ? left_ + width_ - width : left_;
  SetBounds(left, top_, width, height);
}

TImage::TImage() : impl_(std::make_unique<Impl>()) {}
TImage::~TImage() = default;

void TImage::SetStretch(bool value) {
  stretch_ = value;
  Invalidate();
}

void TImage::SetPicture(const TJPEGImage& picture) {
  auto copy = std::make_unique<TJPEGImage>();
  copy->Assign(picture);
  impl_->picture = std::move(copy);
  if (auto_size_ && picture.Width() > 0 && picture.Height() > 0)
    SetBounds(left_, top_, picture.Width(), picture.Height());
  Invalidate();
}

TTimer::TTimer() : impl_(std::make_unique<Impl>()) {}
TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool value) {
  // Setting the state a timer already has changes nothing: only a real
  // arming restarts the interval, so re-enabling an armed timer does not
  // put its next tick off.
  if (value == enabled_) return;
  enabled_ = value;
  if (value) {
    Arm();
  } else {
    impl_->timer.stop();
    ++impl_->generation;
  }
}

void TTimer::Arm() {
  ++impl_->generation;
  impl_->timer.start(interval_);
  if (!impl_->timer.isActive()) {
    enabled_ = false;
    throw EOutOfResources("Not enough timers available");
  }
}

// ---------------------------------------------------------------- the form

TForm::TForm() : widget_(std::make_unique<FormWidget>(this)) {}

TForm::~TForm() {
  // Controls invalidate through the widget while they go; they go first.
  components_.clear();
}

int TForm::Width() const noexcept { return static_cast<int>(std::lround(widget_->width() * widget_->PixelRatio())); }
int TForm::Height() const noexcept {
  return static_cast<int>(std::lround(widget_->height() * widget_->PixelRatio()));
}
int TForm::ScreenDepth() const noexcept {
  const QScreen* screen = widget_->screen();
  return screen ? screen->depth() : 24;
}

int TForm::Scaled(int design_pixels) const noexcept {
  return ppi_ == design_ppi_ ? design_pixels : MulDiv(design_pixels, ppi_, design_ppi_);
}

void TForm::Show() {
  QScreen* screen = ScreenOfDesign(design_left_, design_top_, design_width_, design_height_);
  monitor_ = screen->name().toStdString();
  const QRect area = screen->geometry();
  widget_->SetTargetSize(area.size());
  // Wayland puts a full-screen window on its own screen's output; X11 on
  // the monitor under its geometry.
  widget_->setScreen(screen);
  widget_->setGeometry(area);
  if (!covers_) covers_ = std::make_unique<ScreenCovers>(widget_.get());
  if (!monitors_)
    monitors_ = std::make_unique<MonitorWatch>([this] {
      FollowMonitor();
      covers_->Refit();
    });
  widget_->showFullScreen();
  widget_->raise();
  widget_->activateWindow();
  widget_->setFocus();
}

void TForm::ShowIn(HostWindow& host) {
  embedded_ = true;
  widget_->SetTargetSize(host.Size());
  host.Adopt(widget_.get());
}

void TForm::Close() { widget_->close(); }

void TForm::FollowMonitor() {
  const std::vector<TMonitor> monitors = Monitors();
  const TMonitor* target = nullptr;
  for (const TMonitor& m : monitors)
    if (m.name.toStdString() == monitor_) target = &m;
  for (const TMonitor& m : monitors)
    if (!target && m.primary) target = &m;
  if (!target && !monitors.empty()) target = &monitors.front();
  if (!target) return;
  const bool moved = target->name.toStdString() != monitor_;
  monitor_ = target->name.toStdString();
  if (OnWayland()) {
    // The compositor sizes a full-screen window to its output by itself;
    // on another output it must be asked for full screen there again.
    if (!target->screen || (!moved && target->screen == widget_->screen())) return;
    widget_->setScreen(target->screen);
    widget_->SetTargetSize(target->area.size());
    widget_->showNormal();
    widget_->showFullScreen();
  } else if (widget_->geometry() != target->area) {
    widget_->SetTargetSize(target->area.size());
    widget_->setGeometry(target->area);
  }
}

void TForm::Rescale(int ppi) {
  ppi_ = ppi;
  for (const auto& c : components_) {
    auto* label = dynamic_cast<TLabel*>(c.get());
    if (!label) continue;
    label->font_.height = Scaled(label->design_font_height_);
    LoadLabelFont(label->font_, label->impl_->font, label->impl_->win_ascent, label->impl_->win_height,
                  label->impl_->qt_ascent);
    label->Measure();
  }
}

void TForm::WindowChanged() {
  if (const QScreen* screen = widget_->screen()) {
    const int ppi = PixelsPerInch(*screen);
    if (ppi != ppi_) Rescale(ppi);
  }
  // Until the first paint at full size the start timer has not laid the
  // form out, and will do so for whatever size it has then.
  if (!widget_->PaintedFull()) return;
  const bool known = reported_ppi_ != 0;
  if (known && Width() == reported_width_ && Height() == reported_height_ && ppi_ == reported_ppi_) return;
  reported_width_ = Width();
  reported_height_ = Height();
  reported_ppi_ = ppi_;
  if (known && on_resize_) on_resize_();
}

namespace {

std::uint32_t ColorOf(const TFormProperty& p) {
  static const std::map<std::string, std::uint32_t> named = {
      {"clBlack", 0x000000}, {"clWhite", 0xFFFFFF}, {"clRed", 0xFF0000}, {"clBlue", 0x0000FF},
      {"clLime", 0x00FF00},  {"clWindowText", 0x000000}, {"clBtnFace", 0xF0F0F0}};
  if (p.value.kind == TFormValue::Kind::Integer) {
    // $00BBGGRR, as form descriptions write colours.
    const auto v = static_cast<std::uint32_t>(p.value.integer);
    return (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
  }
  const auto it = named.find(p.value.text);
  if (it == named.end()) throw EReadError("Invalid property value: " + p.name + " = " + p.value.text);
  return it->second;
}

bool BoolOf(const TFormProperty& p) {
  if (p.value.kind == TFormValue::Kind::Identifier && (p.value.text == "True" || p.value.text == "False"))
    return p.value.text == "True";
  throw EReadError("Invalid property value: " + p.name);
}

int IntOf(const TFormProperty& p) {
  if (p.value.kind != TFormValue::Kind::Integer) throw EReadError("Invalid property value: " + p.name);
  return static_cast<int>(p.value.integer);
}

const std::string& TextOf(const TFormProperty& p) {
  if (p.value.kind == TFormValue::Kind::Integer || p.value.kind == TFormValue::Kind::Set)
    throw EReadError("Invalid property value: " + p.name);
  return p.value.text;
}

bool ApplyFont(TFont& font, const TFormProperty& p) {
  if (p.name == "Font.Name") font.name = TextOf(p);
  else if (p.name == "Font.Height") font.height = IntOf(p);
  else if (p.name == "Font.Color") font.color = ColorOf(p);
  else if (p.name == "Font.Style") {
    font.bold = font.underline = false;
    for (const auto& s : p.value.items) {
      if (s == "fsBold") font.bold = true;
      else if (s == "fsUnderline") font.underline = true;
    }
  } else if (p.name != "Font.Charset") return false;
  return true;
}

TAlignment AlignmentOf(const TFormProperty& p) {
  const std::string& a = TextOf(p);
  return a == "taRightJustify" ? TAlignment::RightJustify
         : a == "taCenter"     ? TAlignment::Center
                               : TAlignment::LeftJustify;
}

[[noreturn]] void UnknownProperty(const TFormObject& o, const TFormProperty& p) {
  throw EReadError("Error reading " + o.name + "." + p.name + ": Property " + p.name + " does not exist");
}

}  // namespace

namespace {

TNotifyEvent NotifyHandler(const THandlers& handlers, const TFormProperty& p) {
  const auto it = handlers.find(TextOf(p));
  if (it == handlers.end() || !std::holds_alternative<TNotifyEvent>(it->second))
    throw EReadError("Invalid property value: " + p.name + " = " + TextOf(p));
  return std::get<TNotifyEvent>(it->second);
}

TKeyEvent KeyHandler(const THandlers& handlers, const TFormProperty& p) {
  const auto it = handlers.find(TextOf(p));
  if (it == handlers.end() || !std::holds_alternative<TKeyEvent>(it->second))
    throw EReadError("Invalid property value: " + p.name + " = " + TextOf(p));
  return std::get<TKeyEvent>(it->second);
}

}  // namespace

void TForm::LoadFromDescription(std::string_view description, const std::vector<TFieldBinding>& fields,
                                const THandlers& handlers) {
  const TFormObject root = ParseFormDescription(description);
  TFont form_font;
  TNotifyEvent on_create;
  LoadFormProperties(root, handlers, form_font, on_create);

  for (const auto& child : root.children) {
    std::unique_ptr<TComponent> component;
    if (child.kind == "TLabel") component = LoadLabel(child, handlers, form_font);
    else if (child.kind == "TImage") component = LoadImage(child);
    else if (child.kind == "TTimer") component = LoadTimer(child, handlers);
    else throw EClassNotFound("Class " + child.kind + " not found");
    component->name_ = child.name;
    component->owner_ = this;
    components_.push_back(std::move(component));
  }
  BindFields(fields);

  // Timers armed in the description start counting now.
  for (const auto& c : components_)
    if (auto* timer = dynamic_cast<TTimer*>(c.get()); timer && timer->enabled_) timer->Arm();

  if (on_create) on_create();
}

void TForm::LoadFormProperties(const TFormObject& root, const THandlers& handlers, TFont& font,
                               TNotifyEvent& on_create) {
  design_ppi_ = 96;
  for (const auto& p : root.properties) {
    if (p.name == "Left") design_left_ = IntOf(p);
    else if (p.name == "Top") design_top_ = IntOf(p);
    else if (p.name == "ClientWidth") design_width_ = IntOf(p);
    else if (p.name == "ClientHeight") design_height_ = IntOf(p);
    else if (p.name == "PixelsPerInch") design_ppi_ = IntOf(p);
    else if (p.name == "Caption") caption_ = TextOf(p);
    else if (p.name == "Color") color_ = ColorOf(p);
    else if (p.name == "OnClose") on_close_ = NotifyHandler(handlers, p);
    else if (p.name == "OnCreate") on_create = NotifyHandler(handlers, p);
    else if (p.name == "OnResize") on_resize_ = NotifyHandler(handlers, p);
    else if (p.name == "OnKeyDown") on_key_down_ = KeyHandler(handlers, p);
    else if (!ApplyFont(font, p) && p.name != "BorderStyle" && p.name != "WindowState") UnknownProperty(root, p);
  }
  widget_->setWindowTitle(QString::fromLatin1(caption_));
  // The description is laid out for its PixelsPerInch; on a screen of
  // another density, fonts and design bounds are scaled (Scaled()).
  ppi_ = design_ppi_;
  if (QScreen* screen = ScreenOfDesign(design_left_, design_top_, design_width_, design_height_))
    ppi_ = PixelsPerInch(*screen);
}

bool TForm::LoadBounds(TControl& control, const TFormProperty& p) const {
  if (p.name == "Left") control.left_ = Scaled(IntOf(p));
  else if (p.name == "Top") control.top_ = Scaled(IntOf(p));
  else if (p.name == "Width") control.width_ = Scaled(IntOf(p));
  else if (p.name == "Height") control.height_ = Scaled(IntOf(p));
  else return false;
  return true;
}

std::unique_ptr<TLabel> TForm::LoadLabel(const TFormObject& o, const THandlers& handlers,
                                         const TFont& form_font) const {
  auto label = std::make_unique<TLabel>();
  label->color_ = color_;  // a label takes the form's colour unless told
  label->font_ = form_font;
  label->visible_ = true;
  for (const auto& p : o.properties) {
    if (LoadBounds(*label, p)) continue;
    if (p.name == "Caption") label->caption_ = TextOf(p);
    else if (p.name == "Color") label->color_ = ColorOf(p);
    else if (p.name == "Transparent") label->transparent_ = BoolOf(p);
    else if (p.name == "Visible") label->visible_ = BoolOf(p);
    else if (p.name == "Cursor") label->hand_cursor_ = TextOf(p) == "crHandPoint";
    else if (p.name == "OnClick") label->OnClick = NotifyHandler(handlers, p);
    else if (p.name == "Alignment") label->alignment_ = AlignmentOf(p);
    else if (!ApplyFont(label->font_, p)) UnknownProperty(o, p);
  }
  label->design_font_height_ = label->font_.height;
  label->font_.height = Scaled(label->font_.height);
  LoadLabelFont(label->font_, label->impl_->font, label->impl_->win_ascent, label->impl_->win_height,
                label->impl_->qt_ascent);
  label->Measure();  // labels size themselves to their text from the start
  return label;
}

std::unique_ptr<TImage> TForm::LoadImage(const TFormObject& o) const {
  auto image = std::make_unique<TImage>();
  for (const auto& p : o.properties) {
    if (LoadBounds(*image, p)) continue;
    if (p.name == "AutoSize") image->auto_size_ = BoolOf(p);
    else if (p.name == "Stretch") image->stretch_ = BoolOf(p);
    else if (p.name == "Visible") image->visible_ = BoolOf(p);
    else UnknownProperty(o, p);
  }
  return image;
}

std::unique_ptr<TTimer> TForm::LoadTimer(const TFormObject& o, const THandlers& handlers) {
  auto timer = std::make_unique<TTimer>();
  for (const auto& p : o.properties) {
    if (p.name == "Interval") timer->interval_ = IntOf(p);
    else if (p.name == "Enabled") timer->enabled_ = BoolOf(p);
    else if (p.name == "OnTimer") timer->OnTimer = NotifyHandler(handlers, p);
    else UnknownProperty(o, p);
  }
  TTimer* raw = timer.get();
  QObject::connect(&raw->impl_->timer, &QTimer::timeout, widget_.get(), [this, raw] {
    // At most one tick waits per timer, behind paint and input.
    if (raw->impl_->pending) return;
    raw->impl_->pending = true;
    widget_->PostTick(raw, raw->impl_->generation);
  });
  return timer;
}

void TForm::BindFields(const std::vector<TFieldBinding>& fields) const {
  for (const auto& field : fields) {
    TComponent* found = nullptr;
    for (const auto& c : components_)
      if (c->name_ == field.name) found = c.get();
    if (!found || !field.assign(found))
      throw EReadError("Component " + field.name + " not found in the form description");
  }
}
