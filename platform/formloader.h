// A form's design as its description gives it, and the loader that reads it.
// The loader checks every kind, property, value and handler name against
// what the form and its controls know; the form then builds itself from the
// design, scaled for its screen (forms.h). Lengths stay in the description's
// pixels here, at its PixelsPerInch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

enum class TAlignment { LeftJustify, RightJustify, Center };

struct TFont {
  std::string name = "Tahoma";
  int height = -11;  // negative: character height in pixels
  bool bold = false;
  bool underline = false;
  std::uint32_t color = 0x000000;  // 0xRRGGBB
};

using TNotifyEvent = std::function<void()>;
// A key as the form's handlers see it: a small integer code of the
// platform layer's own, not an X keysym or a Qt::Key (space 32, Tab 9,
// Shift 16, Ctrl 17, Alt 18, Escape 27, F10 121, letters and digits their
// upper-case ASCII code). The slideshow's key rules are written in these
// fixed numbers, which keeps src/ free of Qt's headers.
using TKeyEvent = std::function<void(int& key)>;
using TEventHandler = std::variant<TNotifyEvent, TKeyEvent>;
using THandlers = std::map<std::string, TEventHandler>;  // by the names the description uses

struct TDesignBounds {
  int left = 0, top = 0, width = 0, height = 0;
};

struct TLabelDesign {
  std::string name;
  TDesignBounds bounds;
  std::string caption;
  TFont font;               // the form's, but for what the label sets
  std::uint32_t color = 0;  // background of an opaque label; the form's unless set
  bool transparent = false;
  bool visible = true;
  bool hand_pointer = false;  // crHandPoint
  TAlignment alignment = TAlignment::LeftJustify;
  TNotifyEvent on_click;
};

struct TImageDesign {
  std::string name;
  TDesignBounds bounds;
  bool auto_size = false;
  bool stretch = false;
  bool visible = true;
};

struct TTimerDesign {
  std::string name;
  int interval = 1000;
  bool enabled = true;
  TNotifyEvent on_timer;
};

using TComponentDesign = std::variant<TLabelDesign, TImageDesign, TTimerDesign>;

struct TFormDesign {
  TDesignBounds bounds;  // where the form was designed: Left, Top, ClientWidth, ClientHeight
  int pixels_per_inch = 96;
  std::string caption;
  std::uint32_t color = 0;
  TFont font;
  TNotifyEvent on_close, on_create, on_resize;
  TKeyEvent on_key_down;
  std::vector<TComponentDesign> components;  // in the description's order, which is the drawing order
};

// Raises EReadError on malformed text, an unknown property, a value of the
// wrong kind or a handler name that handlers lacks or holds with another
// signature, and EClassNotFound on a kind of component it does not know.
TFormDesign LoadFormDesign(std::string_view description, const THandlers& handlers);
