#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/utf8.hpp"

namespace vrd::json {

namespace {

// 0: copy as is; 1: needs an escape or a closer look (control, quote, backslash, <, >, &,
// and every byte of a multi-byte sequence, which may be invalid or U+2028/U+2029).
constexpr std::array<uint8_t, 256> kSpecial = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned code) {
  char b[6] = {'\\', 'u', kHex[(code >> 12) & 15], kHex[(code >> 8) & 15], kHex[(code >> 4) & 15], kHex[code & 15]};
  out.append(b, 6);
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t start = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len = utf8::validSequence(p + i, n - i);
      if (len == 0) {  // invalid byte: U+FFFD in its place
        out.append(s.data() + start, i - start);
        out.append("\\ufffd");
        start = ++i;
        continue;
      }
      if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        out.append(s.data() + start, i - start);
        appendU(out, p[i + 2] == 0xA8 ? 0x2028 : 0x2029);
        start = i += 3;
        continue;
      }
      i += len;
      continue;
    }
    out.append(s.data() + start, i - start);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        appendU(out, c);
    }
    start = ++i;
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

bool appendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  // The shortest digits that read back come from the exponent form; plain notation then
  // places them, padding with zeros. (Plain to_chars would print every digit of the
  // binary value once it has more than 17 of them.)
  char buf[32];
  const double a = std::fabs(v);
  // Below 2^53 the integer part is exact, so the plain form's shortest digits are the
  // shortest digits: the common case, written straight from to_chars.
  if (a < 0x1p53 && (a == 0 || a >= 1e-6)) {
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
    return true;
  }
  char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  char* e = std::find(buf, end, 'e');
  int exp = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exp);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out.append(buf, e + 1);
    if (exp >= 0) out.push_back('+');
    out.append(std::to_string(exp));  // 1e-7, not 1e-07
    return true;
  }
  std::string_view mantissa(buf, e - buf);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits(1, mantissa.front());
  if (mantissa.size() > 2) digits.append(mantissa.substr(2));  // past "d."
  const int point = exp + 1;                                   // digits before the decimal point
  if (point <= 0) {
    out.append("0.").append(static_cast<size_t>(-point), '0').append(digits);
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out.append(digits).append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point)).append(".").append(digits, static_cast<size_t>(point));
  }
  return true;
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::newline() {
  out_.push_back('\n');
  out_.append(static_cast<size_t>(depth_ * indent_), ' ');
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ > 0) {
    if (!first_) out_.push_back(',');
    if (indent_) newline();
  }
  first_ = false;
}

Writer& Writer::beginObject() {
  beforeValue();
  out_.push_back('{');
  ++depth_;
  first_ = true;
  return *this;
}

Writer& Writer::endObject() {
  --depth_;
  if (indent_ && !first_) newline();
  out_.push_back('}');
  first_ = false;
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  out_.push_back('[');
  ++depth_;
  first_ = true;
  return *this;
}

Writer& Writer::endArray() {
  --depth_;
  if (indent_ && !first_) newline();
  out_.push_back(']');
  first_ = false;
  return *this;
}

Writer& Writer::key(std::string_view k) {
  beforeValue();
  appendString(out_, k);
  out_.append(indent_ ? ": " : ":");
  afterKey_ = true;
  return *this;
}

Writer& Writer::str(std::string_view s) {
  beforeValue();
  appendString(out_, s);
  return *this;
}

Writer& Writer::i64(int64_t v) {
  beforeValue();
  appendInt(out_, v);
  return *this;
}

Writer& Writer::f64(double v) {
  beforeValue();
  if (!appendDouble(out_, v)) {
    ok_ = false;
    out_.push_back('0');  // keeps the text well formed; the caller drops it
  }
  return *this;
}

Writer& Writer::boolean(bool b) {
  beforeValue();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_.append("null");
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  beforeValue();
  out_.append(json);
  return *this;
}

}  // namespace vrd::json
