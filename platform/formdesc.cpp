#include "formdesc.h"

#include <cctype>
#include <vector>

#include "exception.h"

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  TFormObject Document() {
    TFormObject root = Object();
    SkipBlanks();
    if (pos_ < text_.size()) Fail("text after the last end");
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw EReadError("Error reading form description, line " + std::to_string(line_) + ": " + what);
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
  }

  bool Peek(char c) {
    SkipBlanks();
    return pos_ < text_.size() && text_[pos_] == c;
  }

  void Expect(char c) {
    if (!Peek(c)) Fail(std::string("expected '") + c + "'");
    ++pos_;
  }

  std::string Word() {
    SkipBlanks();
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' || text_[pos_] == '.'))
      ++pos_;
    if (pos_ == start) Fail("expected a name");
    return std::string(text_.substr(start, pos_ - start));
  }

  // object Name: TKind { property | object } end
  TFormObject Object() {
    TFormObject object;
    if (Word() != "object") Fail("expected 'object'");
    object.line = line_;
    object.name = Word();
    Expect(':');
    object.kind = Word();
    for (;;) {
      SkipBlanks();
      const std::size_t mark = pos_;
      const int mark_line = line_;
      const std::string word = Word();
      if (word == "end") return object;
      if (word == "object") {
        pos_ = mark;
        line_ = mark_line;
        object.children.push_back(Object());
      } else {
        object.properties.push_back(Property(word));
      }
    }
  }

  // Name = value, the name already read.
  TFormProperty Property(const std::string& name) {
    TFormProperty property;
    property.name = name;
    property.line = line_;
    Expect('=');
    property.value = Value();
    return property;
  }

  // integer | string | [set] | identifier
  TFormValue Value() {
    SkipBlanks();
    if (pos_ >= text_.size()) Fail("expected a value");
    TFormValue value;
    const char c = text_[pos_];
    if (c == '\'' || c == '#') {
      value.kind = TFormValue::Kind::String;
      value.text = StringValue();
    } else if (c == '[') {
      value.kind = TFormValue::Kind::Set;
      value.items = SetValue();
    } else if (c == '-' || c == '$' || std::isdigit(static_cast<unsigned char>(c))) {
      value.kind = TFormValue::Kind::Integer;
      value.integer = Integer();
    } else {
      value.kind = TFormValue::Kind::Identifier;
      value.text = Word();
    }
    return value;
  }

  // [name, name, ...]
  std::vector<std::string> SetValue() {
    Expect('[');
    std::vector<std::string> items;
    while (!Peek(']')) {
      items.push_back(Word());
      if (!Peek(']')) Expect(',');
    }
    ++pos_;
    return items;
  }

  // Also reached from CharacterCode with nothing after the "#".
  long long Integer() {
    bool negative = false;
    if (pos_ < text_.size() && text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    int base = 10;
    if (pos_ < text_.size() && text_[pos_] == '$') {
      base = 16;
      ++pos_;
    }
    const std::size_t start = pos_;
    long long n = 0;
    while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) {
      const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_])));
      const int digit = d <= '9' ? d - '0' : d - 'a' + 10;
      if (digit >= base) break;
      // Far beyond any value a description holds, and far below where
      // n * base + digit could overflow.
      if (n > (1LL << 40)) Fail("number out of range");
      n = n * base + digit;
      ++pos_;
    }
    if (pos_ == start) Fail("expected a number");
    return negative ? -n : n;
  }

  // 'quoted' pieces and #N character codes, one after another or joined
  // by + across lines.
  std::string StringValue() {
    std::string s;
    for (;;) {
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == '\'') s += QuotedPiece();
      else if (pos_ < text_.size() && text_[pos_] == '#') s += CharacterCode();
      else Fail("expected a string");
      if (Peek('+')) {
        ++pos_;
        continue;
      }
      SkipBlanks();
      if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '#')) return s;
    }
  }

  // 'text', where '' stands for one quote; it ends on its own line.
  std::string QuotedPiece() {
    std::string s;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] == '\n') Fail("unterminated string");
      if (text_[pos_] == '\'') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
          s += '\'';
          pos_ += 2;
          continue;
        }
        ++pos_;
        return s;
      }
      s += text_[pos_++];
    }
  }

  // #N: the character of code N, 0 to 255.
  char CharacterCode() {
    ++pos_;
    const long long code = Integer();
    if (code < 0 || code > 255) Fail("character code out of range");
    return static_cast<char>(code);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

TFormObject ParseFormDescription(std::string_view text) { return Parser(text).Document(); }
