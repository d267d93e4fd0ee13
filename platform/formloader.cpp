#include "formloader.h"

#include "exception.h"
#include "formdesc.h"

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
  } else if (p.name != "Font.Charset") return false;  // captions are Latin-1 whatever it names
  return true;
}

TAlignment AlignmentOf(const TFormProperty& p) {
  const std::string& a = TextOf(p);
  return a == "taRightJustify" ? TAlignment::RightJustify
         : a == "taCenter"     ? TAlignment::Center
                               : TAlignment::LeftJustify;
}

// The handler the property names, which must take the event's arguments.
template <class Event>
Event HandlerOf(const THandlers& handlers, const TFormProperty& p) {
  const auto it = handlers.find(TextOf(p));
  if (it == handlers.end() || !std::holds_alternative<Event>(it->second))
    throw EReadError("Invalid property value: " + p.name + " = " + TextOf(p));
  return std::get<Event>(it->second);
}

[[noreturn]] void UnknownProperty(const TFormObject& o, const TFormProperty& p) {
  throw EReadError("Error reading " + o.name + "." + p.name + ": Property " + p.name + " does not exist");
}

// A control's place and size; false for another property.
bool LoadBounds(TDesignBounds& bounds, const TFormProperty& p) {
  if (p.name == "Left") bounds.left = IntOf(p);
  else if (p.name == "Top") bounds.top = IntOf(p);
  else if (p.name == "Width") bounds.width = IntOf(p);
  else if (p.name == "Height") bounds.height = IntOf(p);
  else return false;
  return true;
}

void LoadFormProperties(const TFormObject& root, const THandlers& handlers, TFormDesign& form) {
  for (const auto& p : root.properties) {
    if (p.name == "Left") form.bounds.left = IntOf(p);
    else if (p.name == "Top") form.bounds.top = IntOf(p);
    else if (p.name == "ClientWidth") form.bounds.width = IntOf(p);
    else if (p.name == "ClientHeight") form.bounds.height = IntOf(p);
    else if (p.name == "PixelsPerInch") form.pixels_per_inch = IntOf(p);
    else if (p.name == "Caption") form.caption = TextOf(p);
    else if (p.name == "Color") form.color = ColorOf(p);
    else if (p.name == "OnClose") form.on_close = HandlerOf<TNotifyEvent>(handlers, p);
    else if (p.name == "OnCreate") form.on_create = HandlerOf<TNotifyEvent>(handlers, p);
    else if (p.name == "OnResize") form.on_resize = HandlerOf<TNotifyEvent>(handlers, p);
    else if (p.name == "OnKeyDown") form.on_key_down = HandlerOf<TKeyEvent>(handlers, p);
    // The form is always shown borderless and full screen, whatever these
    // two say.
    else if (!ApplyFont(form.font, p) && p.name != "BorderStyle" && p.name != "WindowState") UnknownProperty(root, p);
  }
}

TLabelDesign LoadLabel(const TFormObject& o, const THandlers& handlers, const TFormDesign& form) {
  TLabelDesign label;
  label.name = o.name;
  label.color = form.color;
  label.font = form.font;
  for (const auto& p : o.properties) {
    if (LoadBounds(label.bounds, p)) continue;
    if (p.name == "Caption") label.caption = TextOf(p);
    else if (p.name == "Color") label.color = ColorOf(p);
    else if (p.name == "Transparent") label.transparent = BoolOf(p);
    else if (p.name == "Visible") label.visible = BoolOf(p);
    else if (p.name == "Cursor") label.hand_pointer = TextOf(p) == "crHandPoint";
    else if (p.name == "OnClick") label.on_click = HandlerOf<TNotifyEvent>(handlers, p);
    else if (p.name == "Alignment") label.alignment = AlignmentOf(p);
    else if (!ApplyFont(label.font, p)) UnknownProperty(o, p);
  }
  return label;
}

TImageDesign LoadImage(const TFormObject& o) {
  TImageDesign image;
  image.name = o.name;
  for (const auto& p : o.properties) {
    if (LoadBounds(image.bounds, p)) continue;
    if (p.name == "AutoSize") image.auto_size = BoolOf(p);
    else if (p.name == "Stretch") image.stretch = BoolOf(p);
    else if (p.name == "Visible") image.visible = BoolOf(p);
    else UnknownProperty(o, p);
  }
  return image;
}

TTimerDesign LoadTimer(const TFormObject& o, const THandlers& handlers) {
  TTimerDesign timer;
  timer.name = o.name;
  for (const auto& p : o.properties) {
    if (p.name == "Interval") timer.interval = IntOf(p);
    else if (p.name == "Enabled") timer.enabled = BoolOf(p);
    else if (p.name == "OnTimer") timer.on_timer = HandlerOf<TNotifyEvent>(handlers, p);
    else UnknownProperty(o, p);
  }
  return timer;
}

}  // namespace

TFormDesign LoadFormDesign(std::string_view description, const THandlers& handlers) {
  const TFormObject root = ParseFormDescription(description);
  TFormDesign form;
  LoadFormProperties(root, handlers, form);
  for (const auto& child : root.children) {
    if (child.kind == "TLabel") form.components.emplace_back(LoadLabel(child, handlers, form));
    else if (child.kind == "TImage") form.components.emplace_back(LoadImage(child));
    else if (child.kind == "TTimer") form.components.emplace_back(LoadTimer(child, handlers));
    else throw EClassNotFound("Class " + child.kind + " not found");
  }
  return form;
}
