// The form: its window shown and kept over its monitor, its components
// built from the design the loader read, and the events its window reports.
#include "forms.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "covers.h"
#include "density.h"
#include "display.h"
#include "exception.h"
#include "formwidget.h"
#include "hostwindow.h"
#include "monitors.h"

namespace {

// The monitor that holds the design rectangle's centre, else the primary.
QScreen* ScreenOfDesign(const TDesignBounds& design) {
  QScreen* screen = QGuiApplication::screenAt(QPoint(design.left + design.width / 2, design.top + design.height / 2));
  return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

TForm::TForm() : widget_(std::make_unique<FormWidget>(static_cast<FormEvents&>(*this))) {}

TForm::~TForm() {
  // The components draw on the window, and the timers ask it whether it
  // has painted: they go first.
  components_.clear();
}

int TForm::Width() const noexcept { return static_cast<int>(std::lround(widget_->width() * widget_->PixelRatio())); }
int TForm::Height() const noexcept {
  return static_cast<int>(std::lround(widget_->height() * widget_->PixelRatio()));
}
int TForm::ScreenDepth() const noexcept {
  const QScreen* screen = widget_->screen();
  // A window on no screen yet is drawn as on a true-colour one.
  return screen ? screen->depth() : 24;
}

void TForm::Show() {
  QScreen* screen = ScreenOfDesign(design_);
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
  if (X11Connection()) widget_->FaultInPixels();
  widget_->showFullScreen();
  widget_->raise();
  widget_->activateWindow();
  widget_->setFocus();
}

void TForm::ShowIn(HostWindow& host) {
  widget_->SetEmbedded();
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
  scale_.ppi = ppi;
  for (const auto& c : components_)
    if (auto* label = dynamic_cast<TLabel*>(c.get())) label->Rescale(scale_);
}

void TForm::WindowChanged() {
  if (const QScreen* screen = widget_->screen()) {
    const int ppi = PixelsPerInch(*screen);
    if (ppi != scale_.ppi) Rescale(ppi);
  }
  // Until the first paint at full size the start timer has not laid the
  // form out, and will do so for whatever size it has then.
  if (!widget_->PaintedFull()) return;
  const bool known = reported_ppi_ != 0;
  if (known && Width() == reported_width_ && Height() == reported_height_ && scale_.ppi == reported_ppi_) return;
  reported_width_ = Width();
  reported_height_ = Height();
  reported_ppi_ = scale_.ppi;
  if (known && on_resize_) on_resize_();
}


void TForm::LoadFromDescription(std::string_view description, const std::vector<TFieldBinding>& fields,
                                const THandlers& handlers) {
  const TFormDesign design = LoadFormDesign(description, handlers);
  design_ = design.bounds;
  color_ = design.color;
  on_close_ = design.on_close;
  on_resize_ = design.on_resize;
  on_key_down_ = design.on_key_down;
  widget_->setWindowTitle(QString::fromLatin1(design.caption));
  // The description is laid out for its PixelsPerInch; on a screen of
  // another density, fonts and design bounds are scaled (Scaled()).
  scale_ = {design.pixels_per_inch, design.pixels_per_inch};
  if (QScreen* screen = ScreenOfDesign(design_)) scale_.ppi = PixelsPerInch(*screen);

  for (const TComponentDesign& component : design.components) components_.push_back(Create(component));
  BindFields(fields);
  for (const auto& c : components_) c->Loaded();
  if (design.on_create) design.on_create();
}

std::unique_ptr<TComponent> TForm::Create(const TComponentDesign& design) {
  if (const auto* label = std::get_if<TLabelDesign>(&design))
    return std::make_unique<TLabel>(*label, *widget_, scale_);
  if (const auto* image = std::get_if<TImageDesign>(&design))
    return std::make_unique<TImage>(*image, *widget_, scale_);
  return std::make_unique<TTimer>(std::get<TTimerDesign>(design), *widget_);
}

void TForm::BindFields(const std::vector<TFieldBinding>& fields) const {
  for (const auto& field : fields) {
    TComponent* found = nullptr;
    for (const auto& c : components_)
      if (c->Name() == field.name) found = c.get();
    if (!found || !field.assign(found))
      throw EReadError("Component " + field.name + " not found in the form description");
  }
}

// ---------------------------------------------------------------- the window's events

void TForm::Paint(QPainter& painter, const QRegion& region) {
  const int depth = ScreenDepth();
  // Pictures are opaque, so the background is filled only around them.
  std::vector<TControl*> reached;
  QRegion background = region;
  for (const auto& component : components_) {
    auto* control = dynamic_cast<TControl*>(component.get());
    if (!control || !control->Visible() || control->Width() <= 0 || control->Height() <= 0) continue;
    if (!region.intersects(control->BoundsRect())) continue;
    background -= control->PrepareToPaint(depth);
    reached.push_back(control);
  }
  const QColor color = QColor::fromRgb(color_);
  for (const QRect& rect : background) painter.fillRect(rect, color);
  for (TControl* control : reached) control->Paint(painter);
}

void TForm::KeyDown(int key) {
  if (on_key_down_) on_key_down_(key);
}

TLabel* TForm::ClickableLabelAt(const QPoint& where) const {
  // The topmost label: later ones are drawn over earlier ones.
  for (auto it = components_.rbegin(); it != components_.rend(); ++it) {
    auto* label = dynamic_cast<TLabel*>(it->get());
    if (label && label->Visible() && label->BoundsRect().contains(where))
      return label->OnClick || label->HandPointer() ? label : nullptr;
  }
  return nullptr;
}

void TForm::MouseDown(const QPoint& where, bool left) { pressed_label_ = left ? ClickableLabelAt(where) : nullptr; }

void TForm::MouseUp(const QPoint& where, bool left) {
  TLabel* pressed = pressed_label_;
  pressed_label_ = nullptr;
  if (!left || !pressed || ClickableLabelAt(where) != pressed) return;
  if (pressed->OnClick) pressed->OnClick();
}

void TForm::DoubleClick() { pressed_label_ = nullptr; }

bool TForm::HandPointerAt(const QPoint& where) const {
  const TLabel* label = ClickableLabelAt(where);
  return label && label->HandPointer();
}

void TForm::Closing() {
  if (on_close_) on_close_();
}
