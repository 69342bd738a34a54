/*
 * Script dates are plain doubles, and these built-ins turn them into calendar fields and back.
 * BreakDown converts a day number to Unix seconds and fills one shared tm; a routine reads or
 * edits that record, then Build and DateOf make a day number of it again. Both directions consult
 * the same local-or-UTC switch, so they must run under the same setting. Spans and two of the
 * comparisons work on the numbers alone. The routines are registered from one table, and
 * Date_InstallServices resets the switch and hooks up the current-time service.
 */
#include "sequence/Function_Date.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "builtins/BuiltinResult.h"
#include "sequence/Function_Time.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/Variable_Services.h"

bool g_DateLocalTime = true;

namespace {

constexpr double kUnixEpochDate = 25569.0;  // 1 January 1970 in days since 30 December 1899
constexpr double kSecondsPerDay = 86400.0;
constexpr int32_t kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The calendar record every breakdown fills, as the C library's shared one would be: a routine
// copies what it needs before its next breakdown.
tm s_Record;

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }
int32_t MonthLength(int32_t month, int64_t year) {
  // Months count from 0 here, as in tm_mon. The bound keeps the table index valid and gives an
  // impossible month no days; month 1 has 29 days in 2024 and 28 in 2023.
  if (month < 0 || month > 11) return 0;
  return month == 1 && IsLeap(year) ? 29 : kMonthLength[month];
}

tm* BreakDownSeconds(time_t s) {
  return g_DateLocalTime ? localtime_r(&s, &s_Record) : gmtime_r(&s, &s_Record);
}

// The broken-down date, or null when its seconds cannot be represented. A date whose seconds are
// NaN, infinite or outside 64 bits has none: truncating such a number is no count of seconds.
tm* BreakDown(double date) {
  const double seconds = (date - kUnixEpochDate) * kSecondsPerDay;
  // Both comparisons are false for NaN, so the negated form sends it to the null return along with
  // the infinities. Testing directly for values out of range would let NaN through to the cast.
  if (!(seconds > -9223372036854775808.0 && seconds < 9223372036854775808.0)) return nullptr;
  return BreakDownSeconds(time_t(int64_t(seconds)));
}

time_t Build(tm* record) {
  // -1 makes mktime work out daylight saving for the new date; a record from a breakdown still
  // carries the flag of its old date, which could move the hour across a clock change. The build
  // also carries overflowing fields, on which the date_inc routines rely.
  record->tm_isdst = -1;
  return g_DateLocalTime ? mktime(record) : timegm(record);
}

// The half second makes the truncation of a later breakdown give the same count back.
double DateOf(time_t seconds) { return (double(seconds) + 0.5) / kSecondsPerDay + kUnixEpochDate; }

// Counts from 1, unlike tm_yday: 1 March is day 1 + 31 + 29 = 61 in 2024 and day 60 in 2023.
int32_t DayOfYear(const tm& t) {
  int32_t day = t.tm_mday;
  for (int32_t m = 0; m < t.tm_mon && m < 12; ++m) day += MonthLength(m, int64_t(t.tm_year) + 1900);
  return day;
}

// Counts from 0 at midnight on 1 January, hence the day less one: 2 January 01:00:05 is 86400 +
// 3600 + 5 = 90005. Years before 1900 answer 0.
int32_t SecondsOfYear(const tm& t) {
  if (t.tm_year < 0) return 0;
  // 32-bit arithmetic, as the fields are.
  return int32_t(uint32_t(DayOfYear(t) - 1) * 86400u + uint32_t(t.tm_hour) * 3600u + uint32_t(t.tm_min) * 60u +
                 uint32_t(t.tm_sec));
}

void Real(RValue& result, double d) { builtins::Real(result, d); }

// ---- Built-ins ----

void F_DateCurrentDatetime(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, DateOf(time(nullptr)));
}

// The fields are not checked here, so the C library carries those out of range: month 13 of 2023
// becomes January 2024, and 31 April becomes 1 May. Years below 1900 are clamped to 1900.
void F_DateCreateDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t year = QZGI32(args, 0);
  tm t{};
  t.tm_year = year < 1900 ? 0 : year - 1900;
  t.tm_mon = QZGI32(args, 1) - 1;
  t.tm_mday = QZGI32(args, 2);
  t.tm_hour = QZGI32(args, 3);
  t.tm_min = QZGI32(args, 4);
  t.tm_sec = QZGI32(args, 5);
  const time_t s = Build(&t);
  if (s == -1) {
    Real(result, 0);
    RaiseError("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    return;
  }
  Real(result, DateOf(s));
}

void F_DateValidDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t year = QZGI32(args, 0), month = QZGI32(args, 1), day = QZGI32(args, 2);
  const int32_t hour = QZGI32(args, 3), minute = QZGI32(args, 4), second = QZGI32(args, 5);
  // The month is tested before its length is looked up. The unsigned casts fold two bounds into
  // one test, since -1 becomes 4294967295 and fails. 29 February passes for 2024 and fails for
  // 2023.
  const bool valid = year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= MonthLength(month - 1, year) &&
                     uint32_t(hour) <= 23 && uint32_t(minute) <= 59 && uint32_t(second) <= 59;
  Real(result, valid ? 1 : 0);
}

// date_inc_*: the field moved by n (weeks as 7 n days) and the record built back. A field sum that
// leaves int range has no date: -1, as for a date that cannot be broken down.
template <int tm::*Field, int64_t Scale>
void F_DateInc(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  const double date = QZGR(args, 0);
  const int64_t n = QZGI32(args, 1);
  tm* t = BreakDown(date);
  if (!t) return;
  // Widened to 64 bits because a large week count times 7 can exceed 32; the range test then
  // guards the narrowing back to int.
  const int64_t sum = int64_t(t->*Field) + n * Scale;
  if (sum < INT32_MIN || sum > INT32_MAX) return;
  // Only this field changes and Build carries the rest: a month added to 31 January 2023 makes 31
  // February, which becomes 3 March.
  t->*Field = int(sum);
  Real(result, DateOf(Build(t)));
}

// One body serves all the field readers below. Each table row supplies the reader and its own
// failure answer, such as -1 for the month and 365 for the days in a year.
template <auto Read, int Fail>
void F_DateGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, Fail);
  const tm* t = BreakDown(QZGR(args, 0));
  if (t) Real(result, double(Read(*t)));
}

// A year within 1900 of the int limit is still a year: the sum is made in 64 bits.
int64_t Year(const tm& t) { return int64_t(t.tm_year) + 1900; }
int Month(const tm& t) { return t.tm_mon + 1; }
// Whole sevens of the day number, not a calendar week: 1 to 6 January give 0, 7 January gives 1
// and 31 December gives 52.
int Week(const tm& t) { return t.tm_year < 0 ? 0 : DayOfYear(t) / 7; }
int Day(const tm& t) { return t.tm_mday; }
int Hour(const tm& t) { return t.tm_hour; }
int Minute(const tm& t) { return t.tm_min; }
int Second(const tm& t) { return t.tm_sec; }
int Weekday(const tm& t) { return t.tm_wday; }
int DayOfYearField(const tm& t) { return t.tm_year < 0 ? 0 : DayOfYear(t); }
int HourOfYear(const tm& t) { return SecondsOfYear(t) / 3600; }
int MinuteOfYear(const tm& t) { return SecondsOfYear(t) / 60; }
int SecondOfYear(const tm& t) { return SecondsOfYear(t); }
int DaysInMonth(const tm& t) { return MonthLength(t.tm_mon, int64_t(t.tm_year) + 1900); }
int DaysInYear(const tm& t) { return IsLeap(int64_t(t.tm_year) + 1900) ? 366 : 365; }
int LeapYear(const tm& t) { return IsLeap(int64_t(t.tm_year) + 1900) ? 1 : 0; }

// The spans' units in days, by the span built-ins' order (a table: not every compiler we build
// with takes a double as a template argument).
constexpr double kSpanScales[] = {0.0027378507871321013, 0.03285420944558522, 0.14285714285714285, 1.0,
                                  24.0, 1440.0, 86400.0};

// The difference is absolute, so argument order does not matter, and it keeps its fraction: dates
// 1.5 days apart give 36 with Unit 4, at 24 per day.
template <int Unit>
void F_DateSpan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, std::fabs(QZGR(args, 0) - QZGR(args, 1)) * kSpanScales[Unit]);
}

// Equality is exact, and a NaN on either side fails both tests and gives -1.
int Compare(double a, double b) { return a == b ? 0 : a > b ? 1 : -1; }

void F_DateCompareDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, Compare(QZGR(args, 0), QZGR(args, 1)));
}

void F_DateCompareDate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, Compare(QZGI32(args, 0), QZGI32(args, 1)));
}

// A date that cannot be broken down has no time of day to compare: the two count as equal.
void F_DateCompareTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const double d1 = QZGR(args, 0), d2 = QZGR(args, 1);
  const tm* t = BreakDown(d1);
  if (!t) return;
  // Reduced to seconds since midnight before the second breakdown overwrites the record t points
  // to; 01:02:03 becomes 3723.
  const int64_t first = t->tm_sec + 60 * t->tm_min + 3600 * t->tm_hour;
  t = BreakDown(d2);
  if (!t) return;
  const int64_t second = t->tm_sec + 60 * t->tm_min + 3600 * t->tm_hour;
  Real(result, first == second ? 0 : first > second ? 1 : -1);
}

void F_DateDateOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  tm* t = BreakDown(QZGR(args, 0));
  if (!t) return;
  t->tm_hour = t->tm_min = t->tm_sec = 0;
  Real(result, DateOf(Build(t)));
}

void F_DateTimeOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  tm* t = BreakDown(QZGR(args, 0));
  if (!t) return;
  // The day becomes 1 January 1970 and the time fields stay: 06:00 in UTC gives 25569.25 plus
  // DateOf's half second. The C library ignores tm_wday and tm_yday on input and works them out
  // itself.
  t->tm_mday = 1;
  t->tm_mon = 0;
  t->tm_year = 70;
  t->tm_wday = 4;
  t->tm_yday = 0;
  Real(result, DateOf(Build(t)));
}

template <const char* Format>
void F_DateString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const tm* t = BreakDown(QZGR(args, 0));
  char text[1024];
  // The null test comes first, so strftime never gets a null record. When it returns 0 the
  // buffer's contents are unspecified, so the text has to be written below.
  if (!t || strftime(text, sizeof text, Format, t) == 0) {
    if (t)
      text[0] = 0;  // a format whose text is empty (or too long) gives the empty string
    else
      snprintf(text, sizeof text, "invalid time");
  }
  RValue_SetString(&result, text);
}
// Named arrays are needed because a string literal cannot be a template argument.
constexpr char kDatetimeFormat[] = "%c";
constexpr char kDateFormat[] = "%x";
constexpr char kTimeFormat[] = "%X";

void F_DateIsToday(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const tm* t = BreakDown(QZGR(args, 0));
  if (!t) return;
  const int month = t->tm_mon, year = t->tm_year, yday = t->tm_yday;
  const tm* now = BreakDownSeconds(time(nullptr));
  if (!now) return;
  Real(result, now->tm_mon == month && now->tm_year == year && now->tm_yday == yday ? 1 : 0);
}

void F_DateSetTimezone(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // 0 selects local time and any other number UTC. Dates a script already holds keep their values;
  // only later breakdowns and builds differ.
  g_DateLocalTime = QZGI32(args, 0) == 0;
  Real(result, 0);
}

void F_DateGetTimezone(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, g_DateLocalTime ? 0 : 1); }

struct Row {
  const char* name;
  TRoutine routine;
  int32_t argCount;
};
const Row kDateFunctions[] = {
    {"date_current_datetime", F_DateCurrentDatetime, 0},
    {"date_create_datetime", F_DateCreateDatetime, 6},
    {"date_valid_datetime", F_DateValidDatetime, 6},
    {"date_inc_year", F_DateInc<&tm::tm_year, 1>, 2},
    {"date_inc_month", F_DateInc<&tm::tm_mon, 1>, 2},
    {"date_inc_week", F_DateInc<&tm::tm_mday, 7>, 2},
    {"date_inc_day", F_DateInc<&tm::tm_mday, 1>, 2},
    {"date_inc_hour", F_DateInc<&tm::tm_hour, 1>, 2},
    {"date_inc_minute", F_DateInc<&tm::tm_min, 1>, 2},
    {"date_inc_second", F_DateInc<&tm::tm_sec, 1>, 2},
    {"date_get_year", F_DateGet<Year, -1>, 1},
    {"date_get_month", F_DateGet<Month, -1>, 1},
    {"date_get_week", F_DateGet<Week, -1>, 1},
    {"date_get_day", F_DateGet<Day, -1>, 1},
    {"date_get_hour", F_DateGet<Hour, -1>, 1},
    {"date_get_minute", F_DateGet<Minute, -1>, 1},
    {"date_get_second", F_DateGet<Second, -1>, 1},
    {"date_get_weekday", F_DateGet<Weekday, -1>, 1},
    {"date_get_day_of_year", F_DateGet<DayOfYearField, 0>, 1},
    {"date_get_hour_of_year", F_DateGet<HourOfYear, 0>, 1},
    {"date_get_minute_of_year", F_DateGet<MinuteOfYear, 0>, 1},
    {"date_get_second_of_year", F_DateGet<SecondOfYear, 0>, 1},
    {"date_year_span", F_DateSpan<0>, 2},
    {"date_month_span", F_DateSpan<1>, 2},
    {"date_week_span", F_DateSpan<2>, 2},
    {"date_day_span", F_DateSpan<3>, 2},
    {"date_hour_span", F_DateSpan<4>, 2},
    {"date_minute_span", F_DateSpan<5>, 2},
    {"date_second_span", F_DateSpan<6>, 2},
    {"date_compare_datetime", F_DateCompareDatetime, 2},
    {"date_compare_date", F_DateCompareDate, 2},
    {"date_compare_time", F_DateCompareTime, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateString<kDatetimeFormat>, 1},
    {"date_date_string", F_DateString<kDateFormat>, 1},
    {"date_time_string", F_DateString<kTimeFormat>, 1},
    {"date_days_in_month", F_DateGet<DaysInMonth, 0>, 1},
    {"date_days_in_year", F_DateGet<DaysInYear, 365>, 1},
    {"date_leap_year", F_DateGet<LeapYear, 0>, 1},
    {"date_is_today", F_DateIsToday, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
};
// Adding or removing a row needs this count changed too.
static_assert(std::size(kDateFunctions) == 43);

// The fields keep the C library's bases: months count from 0 and years from 1900.
void CurrentTimeService(DateTime* out) {
  const tm* t = Date_CurrentTime();
  if (!t) {
    *out = {};
    return;
  }
  *out = {t->tm_sec, t->tm_min, t->tm_hour, t->tm_mday, t->tm_mon, t->tm_year, t->tm_wday};
}

}  // namespace

const tm* Date_CurrentTime() { return BreakDownSeconds(time(nullptr)); }

void RegisterFunctions_Date() {
  for (const Row& row : kDateFunctions) Function_Add(row.name, row.routine, row.argCount);
}

void Date_InstallServices() {
  g_DateLocalTime = true;  // each run starts in local time
  g_HostServices.currentTime = CurrentTimeService;
}
