// Script numbers are doubles, and a script may hand any double to a built-in: NaN, infinities,
// 1e300. Converting such a value to an integer type with a plain cast is undefined behaviour in
// C++ (and on x86 gives the "integer indefinite" value, so INT_MIN for a huge positive number).
// Every place where a script real becomes an integer goes through these instead: truncation
// toward zero that saturates at the ends of the target type, with NaN giving 0.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

template <class Int>
constexpr Int Real_To(double d) {
  static_assert(std::is_integral_v<Int> && sizeof(Int) <= 8, "an integer type of at most 64 bits");
  using Limits = std::numeric_limits<Int>;
  // The bounds as doubles are exact powers of two (or 0) for every integer type: the smallest
  // value is 0 or -2^(n-1), and one past the largest is 2^n or 2^(n-1).
  constexpr double kLow = double(Limits::min());
  constexpr double kPastHigh = double(Limits::max() / 2 + 1) * 2.0;
  if (!(d == d)) return 0;
  if (d >= kPastHigh) return Limits::max();
  if (d <= kLow) return Limits::min();
  return Int(d);
}

constexpr int32_t Real_ToInt32(double d) { return Real_To<int32_t>(d); }
constexpr int64_t Real_ToInt64(double d) { return Real_To<int64_t>(d); }
constexpr uint32_t Real_ToUInt32(double d) { return Real_To<uint32_t>(d); }

// Rounded to the nearest integer, halves away from zero, then saturated as above.
inline int32_t Real_RoundToInt32(double d) { return Real_ToInt32(std::round(d)); }
