/*
 * Formats a double in two steps: std::to_chars finds the shortest digits and the exponent, then
 * FormatDecimalDigits picks a layout and writes it through TextWriter. The writer records an
 * overflow instead of writing past the buffer, so the fit is judged once, at the end.
 */
#include "foundation/text/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Appends to a buffer whose last byte stays reserved for the terminating zero; any write past
// that marks the text as not fitting.
class TextWriter {
 public:
  TextWriter(char* buffer, int bufferSize) : m_at(buffer), m_last(buffer + bufferSize - 1) {}
  void Put(char c) {
    if (m_at < m_last) *m_at++ = c;
    else m_fits = false;
  }
  void Put(const char* text, int length) {
    for (int i = 0; i < length; ++i) Put(text[i]);
  }
  void Repeat(char c, int times) {
    for (int i = 0; i < times; ++i) Put(c);
  }
  void PutNumber(int n) {
    char digits[12];
    char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    Put(digits, int(end - digits));
  }
  bool Fits() const { return m_fits; }
  char* Finish() {
    *m_at = '\0';
    return m_at;
  }

 private:
  char* m_at;
  char* m_last;
  bool m_fits = true;
};

char* NoText(char* buffer, int bufferSize) {
  if (bufferSize > 0) buffer[0] = '\0';
  return nullptr;
}

// Does not check the size: the longest text passed in, "-Infinity", takes 10 bytes with its zero,
// the minimum DoubleToText accepts.
char* CopyText(char* buffer, const char* text) {
  size_t length = strlen(text);
  memcpy(buffer, text, length + 1);
  return buffer + length;
}

}  // namespace

char* FormatDecimalDigits(char* buffer, const char* digits, int digitCount, int decimalPoint,
                          bool negative, int bufferSize) {
  const int k = digitCount, p = decimalPoint;
  // Only a lower bound: digit "5" with p = 21 passes at bufferSize 7 but needs 22 bytes, which
  // Fits() catches later.
  if (int64_t(k) + 6 > bufferSize || bufferSize <= 0) return NoText(buffer, bufferSize);
  TextWriter out(buffer, bufferSize);
  if (negative) out.Put('-');
  if (p < -5 || int64_t(p) > int64_t(k) + 20) {
    out.Put(digits[0]);
    if (k > 1) {
      out.Put('.');
      out.Put(digits + 1, k - 1);
    }
    out.Put('e');
    // The exponent is p - 1 because one digit stands before the point: "15" with p = -6 gives
    // "1.5e-7".
    out.Put(p - 1 < 0 ? '-' : '+');
    out.PutNumber(p - 1 < 0 ? 1 - p : p - 1);
  } else if (p <= 0) {
    out.Put("0.", 2);
    out.Repeat('0', -p);
    out.Put(digits, k);
  } else if (p < k) {
    out.Put(digits, p);
    out.Put('.');
    out.Put(digits + p, k - p);
  } else {
    out.Put(digits, k);
    out.Repeat('0', p - k);
  }
  return out.Fits() ? out.Finish() : NoText(buffer, bufferSize);
}

char* DoubleToText(char* buffer, double value, int bufferSize) {
  if (bufferSize < 10) return NoText(buffer, bufferSize);
  const bool negative = std::signbit(value);
  if (std::isnan(value)) return CopyText(buffer, "NaN");
  if (std::isinf(value)) return CopyText(buffer, negative ? "-Infinity" : "Infinity");
  if (value == 0) return CopyText(buffer, negative ? "-0" : "0");

  // The shortest scientific form "d[.ddd]e<sign>xx" carries the significant digits (never a
  // trailing zero) and the exponent of the first one.
  char scientific[32];
  char* end = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                            std::chars_format::scientific).ptr;
  // The shortest form of a double has at most 17 digits.
  char digits[20];
  int k = 0;
  const char* c = scientific;
  for (; *c != 'e'; ++c)
    if (*c != '.') digits[k++] = *c;
  ++c;
  // std::from_chars accepts a minus sign but not a plus.
  if (*c == '+') ++c;
  int exponent = 0;
  std::from_chars(c, end, exponent);
  // The point moves from after the first digit to before it, hence + 1: 123.45 arrives as
  // 1.2345e+02, so p = 3.
  return FormatDecimalDigits(buffer, digits, k, exponent + 1, negative, bufferSize);
}
