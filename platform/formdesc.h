// Reads a form description: nested "object Name: TKind ... end" blocks of
// "Property = value" lines, where a value is an integer, a quoted string
// ('it''s', with #N character codes and + joining pieces), an identifier
// (True, clBlack, FormCreate) or a set ([fsBold, fsUnderline]).
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TFormValue {
  enum class Kind { Integer, String, Identifier, Set };
  Kind kind = Kind::Integer;
  long long integer = 0;
  std::string text;                // String and Identifier
  std::vector<std::string> items;  // Set
};

struct TFormProperty {
  std::string name;  // may be dotted: Font.Height
  TFormValue value;
  int line = 0;
};

struct TFormObject {
  std::string name;
  std::string kind;
  std::vector<TFormProperty> properties;
  std::vector<TFormObject> children;
  int line = 0;
};

// Raises Exception naming the line on malformed input.
TFormObject ParseFormDescription(std::string_view text);
