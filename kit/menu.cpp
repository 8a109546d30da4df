/*
 * Turns printf-style markup into the cells and fields of a Menu. Each menu_printf call builds a
 * fresh MarkupReader, which expands conversions and passes every resulting byte through feed() to
 * a handler chosen by the state. Text gathers in a pending buffer and becomes cells only when it
 * is flushed, which happens before anything moves the position, changes the attribute or starts a
 * field. Row, column, attribute and call count live in the menu and carry over to the next call,
 * whereas a directive must be complete within its own call. Bad markup ends the process, so the
 * handlers have no error path back.
 */
#include "kit/menu.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "kit/field_kind.h"
#include "kit/form.h"
#include "kit/kit.h"
#include "kit/kit_errors.h"
#include "kit/utf8.h"

namespace kit {
namespace {

// This and the next two limits count bytes, not characters or columns, so a UTF-8 character of
// three bytes uses three of them.
constexpr size_t kMaxRepeat = 1000;
constexpr size_t kMaxName = 30;
constexpr size_t kMaxPicture = 1000;
// Largest row or column a position directive may name; parse_number rejects a sign, so accepted
// values run from 0 to 10000.
constexpr long kMaxPosition = 10000;

// Measures screen columns rather than bytes: a two-column glyph counts as 2 however many bytes
// encode it.
int display_width(std::string_view bytes) {
  int width = 0;
  for (size_t at = 0; at < bytes.size();) {
    const Glyph glyph = decode_glyph(bytes, at);
    // Stepping by at least one byte keeps the loop moving even if a glyph reports no length.
    at += static_cast<size_t>(std::max(glyph.bytes, 1));
    width += glyph.width;
  }
  return width;
}

// A decimal number, or hexadecimal with "0x" when allowed; nothing else around it.
std::optional<long> parse_number(std::string_view text, bool allow_hex) {
  int base = 10;
  // A bare "0x" stays decimal because of the length test and then fails on its 'x'. With digits,
  // "0x1F" becomes 1 * 16 + 15 = 31.
  if (allow_hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // The limit of nine digits is applied after the prefix is removed; the largest decimal value,
  // 999999999, fits even a 32-bit long.
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (char ch : text) {
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (base == 16 && ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (base == 16 && ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  return value;
}

// Reads markup one byte at a time. Conversions of the format are expanded before their bytes
// reach feed(), so a directive may be built from pieces of the format and of its arguments.
class MarkupReader {
 public:
  // The argument list comes in by pointer so that reads made in convert(), start_field() and the
  // 'b' option all advance the same list, in the order the markup asks for them.
  MarkupReader(Menu& menu, va_list* args) : menu_(menu), args_(args) {}

  void read_format(const char* format);

 private:
  // Only kText may end a call. The repeat states serve both plain text and pictures, with
  // repeat_in_picture_ telling where to return; kPictureAt means an '@' was just read inside a
  // picture.
  enum class State {
    kText,
    kAt,
    kParamOpen,
    kParams,
    kRepeatCount,
    kRepeatText,
    kFieldOptions,
    kFieldName,
    kFieldNumber,
    kPicture,
    kPictureAt,
  };

  // Does not return, so code after a failed check may rely on the value being present and in
  // range.
  [[noreturn]] void fail(int error) { kit_fatal(error, menu_.calls); }
  void feed(char ch);
  void feed_text(char ch);
  void feed_directive(char ch);
  void feed_params(char ch);
  void feed_repeat(char ch);
  void feed_field_option(char ch);
  void feed_field_value(char ch);
  void feed_picture(char ch);
  void convert(const char*& at);
  void flush_text();
  void place_glyphs(std::string_view bytes);
  void finish_params();
  void finish_repeat();
  void finish_field_number();
  void start_field();
  void finish_field();

  Menu& menu_;
  va_list* args_;
  State state_ = State::kText;
  std::string pending_;    // plain text not placed yet
  char directive_ = 0;     // 'p' or 'a' while reading its parameters
  std::string collected_;  // parameters, repeat count, name or number being read
  std::string repeat_text_;
  bool repeat_in_picture_ = false;
  char number_option_ = 0;  // 'h' or 'w'
  // Holds the field from the 'f' of its directive until the closing bracket, when finish_field()
  // moves it into the menu.
  std::unique_ptr<Field> field_;
  // Width given by the 'w' option; -1 means none was given, and the picture's own width is used.
  // An explicit 0 is kept as 0.
  long field_width_ = -1;
};

void MarkupReader::read_format(const char* format) {
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at == '%') {
      convert(at);
    } else {
      feed(*at);
    }
  }
  // A call that stops inside a directive is an error. A lone '@' at the end is reported as an
  // unknown directive, any other unfinished part as a missing bracket.
  if (state_ != State::kText) {
    fail(state_ == State::kAt ? kKitErrorUnknownDirective : kKitErrorMissingBracket);
  }
  flush_text();
}

// A printf conversion at `at` (pointing at '%'); leaves `at` on its last character. The format
// given to snprintf is built here from checked pieces, so the compiler cannot see a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void MarkupReader::convert(const char*& at) {
  std::string printf_format = "%";
  const char* p = at + 1;
  while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) printf_format += *p++;
  auto read_count = [&]() {
    if (*p == '*') {
      // The value of '*' is written into the format as digits, so snprintf later needs only the
      // one value argument. A negative width such as -5 yields "%-5", which aligns left.
      printf_format += std::to_string(va_arg(*args_, int));
      ++p;
      return;
    }
    while (*p >= '0' && *p <= '9') printf_format += *p++;
  };
  read_count();
  if (*p == '.') {
    printf_format += *p++;
    read_count();
  }
  int longs = 0;
  // An 'h' is skipped without effect: variadic arguments arrive as int anyway, and plain integer
  // conversions are cut to 16 bits below. One 'l' selects 32 bits.
  while (*p == 'h' || *p == 'l') {
    if (*p == 'l') ++longs;
    ++p;
  }
  const char conversion = *p;
  // Must come before `at` is moved: the caller's loop steps one past `at`, which would run beyond
  // the terminator.
  if (conversion == '\0') fail(kKitErrorBadConversion);
  at = p;
  if (conversion == '%') {
    feed('%');
    return;
  }
  if (longs > 1) fail(kKitErrorBadConversion);
  std::string text;
  auto format_with = [&](auto value) {
    // The first snprintf only measures. The buffer then gets one extra byte for the terminator,
    // which the last resize removes again.
    const int size = std::snprintf(nullptr, 0, printf_format.c_str(), value);
    if (size < 0) fail(kKitErrorBadConversion);
    text.resize(static_cast<size_t>(size) + 1);
    std::snprintf(text.data(), text.size(), printf_format.c_str(), value);
    text.resize(static_cast<size_t>(size));
  };
  switch (conversion) {
    case 'd':
    case 'i':
      printf_format += 'd';
      if (longs == 1) {
        // Puts the length letter before the conversion letter, turning "%5d" into "%5ld" to match
        // the long argument.
        printf_format.insert(printf_format.size() - 1, "l");
        format_with(static_cast<long>(static_cast<int32_t>(va_arg(*args_, long))));
      } else {
        // Plain integers have 16-bit range on every platform: 40000 prints as -25536 here, and -1
        // under 'u' prints as 65535. Larger values need the 'l' form.
        format_with(static_cast<int>(static_cast<int16_t>(va_arg(*args_, int))));
      }
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      printf_format += conversion;
      if (longs == 1) {
        printf_format.insert(printf_format.size() - 1, "l");
        format_with(
            static_cast<unsigned long>(static_cast<uint32_t>(va_arg(*args_, unsigned long))));
      } else {
        format_with(static_cast<unsigned>(static_cast<uint16_t>(va_arg(*args_, unsigned))));
      }
      break;
    case 'c':
      printf_format += 'c';
      format_with(va_arg(*args_, int));
      break;
    case 's': {
      printf_format += 's';
      const char* value = va_arg(*args_, const char*);
      format_with(value != nullptr ? value : "(null)");
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      printf_format += conversion;
      format_with(va_arg(*args_, double));
      break;
    default:
      fail(kKitErrorBadConversion);
  }
#pragma GCC diagnostic pop
  // The expanded text is read as markup, so "@p[%d,%d]" with 3 and 10 moves to row 3, column 10.
  // An '@' in a string argument therefore starts a directive unless it is doubled.
  for (char ch : text) feed(ch);
}

// One byte of markup, handed to the reader of the part the state is in.
void MarkupReader::feed(char ch) {
  switch (state_) {
    case State::kText:
      return feed_text(ch);
    case State::kAt:
      return feed_directive(ch);
    case State::kParamOpen:
    case State::kParams:
      return feed_params(ch);
    case State::kRepeatCount:
    case State::kRepeatText:
      return feed_repeat(ch);
    case State::kFieldOptions:
      return feed_field_option(ch);
    case State::kFieldName:
    case State::kFieldNumber:
      return feed_field_value(ch);
    case State::kPicture:
    case State::kPictureAt:
      return feed_picture(ch);
  }
}

// Plain text: '@' starts a directive, a newline and a tab move the place of the next glyph.
void MarkupReader::feed_text(char ch) {
  if (ch == '@') {
    state_ = State::kAt;
  } else if (ch == '\n') {
    // Pending text has to be placed while the menu still holds the old position.
    flush_text();
    ++menu_.row;
    menu_.col = 0;
  } else if (ch == '\t') {
    flush_text();
    const int tab = std::max(menu_.tab_width, 1);
    // Moves to the next tab stop strictly to the right: with a width of 8, column 5 goes to 8 and
    // column 8 goes to 16.
    menu_.col = (menu_.col / tab + 1) * tab;
  } else {
    // Bytes are collected, not placed one at a time, so that a multi-byte character is whole when
    // it is decoded.
    pending_ += ch;
  }
}

// The letter after '@' in text: which directive follows.
void MarkupReader::feed_directive(char ch) {
  switch (ch) {
    case '@':
      pending_ += '@';
      state_ = State::kText;
      return;
    case 'p':
    case 'a':
      // Text before the directive must keep the old position and attribute, so it is placed before
      // the parameters are read.
      flush_text();
      directive_ = ch;
      state_ = State::kParamOpen;
      return;
    case '[':
      // No flush here: the expansion joins the pending text, since a repeat changes neither
      // position nor attribute.
      collected_.clear();
      repeat_in_picture_ = false;
      state_ = State::kRepeatCount;
      return;
    case 'f':
      flush_text();
      start_field();
      return;
    default:
      fail(kKitErrorUnknownDirective);
  }
}

// The bracketed parameters of a position or attribute directive.
void MarkupReader::feed_params(char ch) {
  if (state_ == State::kParamOpen) {
    if (ch != '[') fail(kKitErrorMissingBracket);
    collected_.clear();
    state_ = State::kParams;
    return;
  }
  if (ch == ']') {
    finish_params();
    state_ = State::kText;
  } else {
    // Bounds the parameters so that a forgotten bracket is reported soon instead of swallowing the
    // text that follows.
    if (collected_.size() > 64) fail(kKitErrorMissingBracket);
    collected_ += ch;
  }
}

// A repeat "@[count,text]": its count up to the comma, then its text up to the bracket.
void MarkupReader::feed_repeat(char ch) {
  if (state_ == State::kRepeatCount) {
    if (ch == ',') {
      repeat_text_.clear();
      state_ = State::kRepeatText;
    } else {
      if (ch == ']' || collected_.size() > 16) fail(kKitErrorBadNumber);
      collected_ += ch;
    }
    return;
  }
  if (ch == ']') {
    finish_repeat();
  } else {
    if (repeat_text_.size() >= kMaxRepeat) fail(kKitErrorRepeatTooLong);
    repeat_text_ += ch;
  }
}

// An option letter of a field, before its picture.
void MarkupReader::feed_field_option(char ch) {
  switch (ch) {
    case 'p':
      field_->protect = true;
      return;
    case 'b': {
      // The form is taken from the arguments when the 'b' is read, after the field's variable and
      // kind. A null form is accepted and embeds nothing.
      Form* embedded = va_arg(*args_, Form*);
      if (embedded != nullptr) {
        menu_.kit->check(embedded);
        // A form may have only one parent, and a menu cannot embed the form that owns it.
        if (embedded->parent != nullptr || embedded->menu.get() == &menu_) {
          kit_fatal(kKitErrorEmbeddedTwice, menu_.calls);
        }
      }
      field_->embedded = embedded;
      return;
    }
    case '{':
      collected_.clear();
      state_ = State::kFieldName;
      return;
    case 'h':
    case 'w':
      number_option_ = ch;
      collected_.clear();
      state_ = State::kFieldNumber;
      return;
    case '[':
      state_ = State::kPicture;
      return;
    default:
      fail(kKitErrorBadFieldOption);
  }
}

// The value of a field option: a name up to '}', or the digits of a number, whose first
// other byte is the next option.
void MarkupReader::feed_field_value(char ch) {
  if (state_ == State::kFieldName) {
    if (ch == '}') {
      field_->name = collected_;
      state_ = State::kFieldOptions;
    } else {
      if (collected_.size() >= kMaxName) fail(kKitErrorNameTooLong);
      collected_ += ch;
    }
    return;
  }
  if (ch >= '0' && ch <= '9') {
    // Allows up to seven digits. An option letter with no digits after it fails later, in
    // finish_field_number().
    if (collected_.size() > 6) fail(kKitErrorBadNumber);
    collected_ += ch;
    return;
  }
  finish_field_number();
  // The state has to change before the byte is fed again, or it would come straight back here
  // without end. In "h12[" the '[' both ends the number and opens the picture.
  state_ = State::kFieldOptions;
  feed(ch);
}

// A field's picture up to its bracket, where "@@" is an '@' and "@[" starts a repeat.
void MarkupReader::feed_picture(char ch) {
  if (state_ == State::kPicture) {
    if (ch == ']') {
      finish_field();
      state_ = State::kText;
    } else if (ch == '@') {
      state_ = State::kPictureAt;
    } else {
      if (field_->picture.size() >= kMaxPicture) fail(kKitErrorPictureTooLong);
      field_->picture += ch;
    }
    return;
  }
  if (ch == '@') {
    field_->picture += '@';
    state_ = State::kPicture;
  } else if (ch == '[') {
    collected_.clear();
    repeat_in_picture_ = true;
    state_ = State::kRepeatCount;
  } else {
    fail(kKitErrorUnknownDirective);
  }
}

void MarkupReader::flush_text() {
  if (pending_.empty()) return;
  place_glyphs(pending_);
  pending_.clear();
}

void MarkupReader::place_glyphs(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const Glyph glyph = decode_glyph(bytes, at);
    at += static_cast<size_t>(std::max(glyph.bytes, 1));
    // Glyphs that take no column produce no cell and leave the position alone.
    if (glyph.width <= 0) continue;
    menu_.cells.push_back({menu_.row, menu_.col, glyph.cp, menu_.attr});
    // The right half of a wide glyph gets its own cell with character 0, so both columns carry the
    // attribute.
    if (glyph.width == 2) menu_.cells.push_back({menu_.row, menu_.col + 1, 0, menu_.attr});
    menu_.col += glyph.width;
  }
}

void MarkupReader::finish_params() {
  std::string_view params = collected_;
  if (directive_ == 'a') {
    const auto value = parse_number(params, true);
    if (!value || *value > 0xFF) fail(kKitErrorBadNumber);
    menu_.attr = static_cast<uint8_t>(*value);
    return;
  }
  // One number sets the column and keeps the row; two set row, then column. "@p[5]" stays on the
  // current row.
  const size_t comma = params.find(',');
  if (comma == std::string_view::npos) {
    const auto col = parse_number(params, false);
    if (!col || *col > kMaxPosition) fail(kKitErrorBadNumber);
    menu_.col = static_cast<int>(*col);
    return;
  }
  const auto row = parse_number(params.substr(0, comma), false);
  const auto col = parse_number(params.substr(comma + 1), false);
  if (!row || !col || *row > kMaxPosition || *col > kMaxPosition) fail(kKitErrorBadNumber);
  menu_.row = static_cast<int>(*row);
  menu_.col = static_cast<int>(*col);
}

void MarkupReader::finish_repeat() {
  const auto count = parse_number(collected_, false);
  if (!count) fail(kKitErrorBadNumber);
  // Checked before expanding, so a huge count with some text fails without building the string.
  // The limit applies to the product: 500 copies of "ab" are just accepted, 501 are not.
  if (static_cast<size_t>(*count) * repeat_text_.size() > kMaxRepeat) fail(kKitErrorRepeatTooLong);
  std::string expanded;
  for (long i = 0; i < *count; ++i) expanded += repeat_text_;
  // The expansion is appended directly rather than fed again, so an '@' inside the repeated text
  // stays a plain character.
  if (repeat_in_picture_) {
    if (field_->picture.size() + expanded.size() > kMaxPicture) fail(kKitErrorPictureTooLong);
    field_->picture += expanded;
    state_ = State::kPicture;
  } else {
    pending_ += expanded;
    state_ = State::kText;
  }
}

void MarkupReader::finish_field_number() {
  const auto value = parse_number(collected_, false);
  if (!value) fail(kKitErrorBadNumber);
  if (number_option_ == 'h') {
    field_->hot = static_cast<int>(*value);
  } else {
    field_width_ = *value;
  }
}

void MarkupReader::start_field() {
  field_ = std::make_unique<Field>();
  // The call's arguments must supply the variable first and the kind second, ahead of whatever the
  // field's options take.
  field_->variable = va_arg(*args_, void*);
  field_->kind = va_arg(*args_, const FieldKind*);
  if (field_->kind == nullptr) fail(kKitErrorNoFieldKind);
  field_width_ = -1;
  state_ = State::kFieldOptions;
}

void MarkupReader::finish_field() {
  Field& field = *field_;
  // The number is the field's index in the menu, so it must be taken before the push_back below.
  field.number = static_cast<int>(menu_.fields.size());
  field.row = menu_.row;
  field.col = menu_.col;
  // Each '#' in the picture is one position, while the width also counts the other characters:
  // "##/##" has 4 positions and 5 columns.
  field.positions = static_cast<int>(std::count(field.picture.begin(), field.picture.end(), '#'));
  field.width = field_width_ >= 0 ? static_cast<int>(field_width_) : display_width(field.picture);
  menu_.col += field.width;
  // The parent link is made here only when a form already owns the menu; otherwise this step
  // leaves it unset.
  if (field.embedded != nullptr && menu_.form != nullptr) {
    field.embedded->parent = menu_.form;
    field.embedded->parent_field = field.number;
  }
  menu_.fields.push_back(std::move(field_));
}

}  // namespace

Menu* menu_create() {
  return Kit::get().new_menu();
}

void menu_printf(Menu* menu, const char* format, ...) {
  Kit::get().check(menu);
  // Counted before parsing so that an error in the first call reports 1. A call with a null format
  // counts too.
  ++menu->calls;
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  MarkupReader reader(*menu, &args);
  reader.read_format(format);
  va_end(args);
}

void menu_flush(Menu* menu) {
  Kit::get().check(menu)->flushed = true;
}

// Returns the number of the first field with this name, so a later duplicate is not found; -1
// means a null name or no match.
int field_by_name(Menu* menu, const char* name) {
  Kit::get().check(menu);
  if (name == nullptr) return -1;
  for (const auto& field : menu->fields) {
    if (field->name == name) return field->number;
  }
  return -1;
}

// Computes the smallest size, measured from row 0 and column 0, that holds all cells and fields.
// An empty menu gives 0 by 0.
Extent menu_extent(const Menu& menu) {
  Extent extent{0, 0};
  for (const MenuCell& cell : menu.cells) {
    extent.rows = std::max(extent.rows, cell.row + 1);
    extent.cols = std::max(extent.cols, cell.col + 1);
  }
  for (const auto& field : menu.fields) {
    extent.rows = std::max(extent.rows, field->row + 1);
    extent.cols = std::max(extent.cols, field->col + field->width);
    // A live embedded form can reach beyond its field: one 10 rows high at row 3 needs 13 rows.
    // Its size is read now, so the result is outdated once that form is resized.
    if (field->embedded != nullptr && field->embedded->live) {
      extent.rows = std::max(extent.rows, field->row + field->embedded->height);
      extent.cols = std::max(extent.cols, field->col + field->embedded->width);
    }
  }
  return extent;
}

}  // namespace kit
