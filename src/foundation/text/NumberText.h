// Shortest round-trip text of a double, laid out in the engine's fixed or exponential form.
#pragma once

// Writes the text of value into buffer and returns a pointer to its terminating zero, or null
// (leaving an empty text) when bufferSize is below 10 or the text does not fit. NaN gives
// "NaN", the infinities "Infinity" and "-Infinity", zero "0" or "-0"; any other value the
// shortest digits that read back to the same double.
char* DoubleToText(char* buffer, double value, int bufferSize);

// Lays out the significant digits d1..dk (digitCount = k) of 0.d1..dk x 10^decimalPoint:
// exponential ("1.5e-7", "1e+21") when decimalPoint < -5 or decimalPoint > k + 20, fixed
// otherwise. Returns the end pointer, or null (leaving an empty text) when the text with its
// terminating zero does not fit bufferSize or k + 6 exceeds bufferSize.
char* FormatDecimalDigits(char* buffer, const char* digits, int digitCount, int decimalPoint,
                          bool negative, int bufferSize);
