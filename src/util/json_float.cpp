#include "util/json_float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tolvenmarch::json {
namespace {

// The shortest digits of |x| and the decimal exponent of the last digit: x = digits * 10^exponent.
struct Shortest {
  std::string digits;
  int exponent = 0;
  int point() const { return static_cast<int>(digits.size()) + exponent; }  // digits before the point
};

Shortest shortest(double x) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view text(buf, end - buf);  // "d.ddde+XX" or "de+XX"
  auto e = text.find('e');
  Shortest s;
  for (char c : text.substr(0, e)) {
    if (c != '.') s.digits += c;
  }
  int exp10 = std::atoi(std::string(text.substr(e + 1)).c_str());
  s.exponent = exp10 - static_cast<int>(s.digits.size()) + 1;
  return s;
}

// Plain decimal digits of a finite x, ".0" added when integral.
std::string decimal_text(double x, const Shortest& s) {
  std::string out = std::signbit(x) ? "-" : "";
  int point = s.point();
  if (s.exponent >= 0) {
    out += s.digits;
    out.append(s.exponent, '0');
    out += ".0";
  } else if (point > 0) {
    out += s.digits.substr(0, point);
    out += '.';
    out += s.digits.substr(point);
  } else {
    out += "0.";
    out.append(-point, '0');
    out += s.digits;
  }
  return out;
}

}  // namespace

std::string float_text(double x) {
  Shortest s = shortest(x);
  int point = s.point();
  if (point > -5 && point <= 16) return decimal_text(x, s);
  std::string out = std::signbit(x) ? "-" : "";
  out += s.digits[0];
  if (s.digits.size() > 1) {
    out += '.';
    out += s.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(point - 1);
  return out;
}

std::string float_plain_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return decimal_text(x, shortest(x));
}

}  // namespace tolvenmarch::json
