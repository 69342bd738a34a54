// The date built-ins in UTC and in a zone with summer time, the time zone and time locale pinned.
// Expected calendar fields and texts come from GNU date, run on the same seconds.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "BuiltinsFixture.h"
#include "sequence/Function_Date.h"
#include "sequence/Function_Time.h"
#include "support/Command.h"
#include "vm/Variable_Services.h"

namespace {

// Fixture that pins the process-wide time zone, time locale and local-or-UTC setting, then puts
// them back, so results don't depend on the machine or on the test that ran before.
class Dates : public Builtins {
 public:
  void SetUp() override {
    Builtins::SetUp();
    RegisterFunctions_Date();
    // The text is copied because the setenv call in Zone can invalidate the pointer from getenv.
    // The flag tells an unset TZ from one set to an empty text, which TearDown must restore
    // differently.
    if (const char* tz = getenv("TZ")) m_SavedZone = tz, m_HadZone = true;
    Zone("UTC");
    // Passing null only asks for the current locale. The answer is copied because the next
    // setlocale call may overwrite it.
    m_SavedLocale = setlocale(LC_TIME, nullptr);
    setlocale(LC_TIME, "C");
    g_DateLocalTime = true;
  }
  void TearDown() override {
    g_DateLocalTime = true;
    setlocale(LC_TIME, m_SavedLocale.c_str());
    if (m_HadZone)
      setenv("TZ", m_SavedZone.c_str(), 1);
    else
      unsetenv("TZ");
    // The C library has to reread TZ after it was restored, or later code could keep using the
    // test's zone.
    tzset();
    Builtins::TearDown();
  }
  // Changing TZ alone is not enough, as localtime_r isn't required to notice it; tzset makes the
  // new zone count.
  static void Zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  double R(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    return RValue_ToReal(&r);
  }
  std::string Text(const char* name, std::vector<RValue> args) {
    const RValue r = Call(name, std::move(args));
    const char* t = RValue_GetString(&r);
    return t ? t : "<none>";
  }
  double Create(int y, int mo, int d, int h, int mi, int s) {
    return R("date_create_datetime", {Num(y), Num(mo), Num(d), Num(h), Num(mi), Num(s)});
  }
  // GNU date's output for the command's arguments, without the line end.
  static std::string GnuDate(const std::string& env, const std::string& args) {
    // The env text goes in front of the command, so a zone given there applies to that one run.
    // LC_ALL=C matches the time locale set in SetUp.
    std::string out = RunCommand("LC_ALL=C " + env + " date " + args).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // If the command prints no number, std::stod throws and the test fails instead of comparing
  // against a made-up value.
  static double GnuNumber(const std::string& env, const std::string& args) { return std::stod(GnuDate(env, args)); }
  // The date value of a count of seconds since 1970.
  static double DateOfSeconds(double s) { return (s + 0.5) / 86400 + 25569; }

  std::string m_SavedZone, m_SavedLocale;
  bool m_HadZone = false;
};

TEST_F(Dates, UtcDatesBuildWithTheHalfSecondAndBreakDownAsGnuDateDoes) {
  R("date_set_timezone", {Num(1)});
  const double d = Create(2024, 2, 29, 12, 0, 0);
  // 1709208000 seconds are 19782.5 days. Adding the 25569 days between the date epoch and 1970
  // gives 45351.5, and the added half second is the remaining 0.000005787.
  EXPECT_EQ(d, 45351.500005787035);
  EXPECT_EQ(GnuDate("TZ=UTC", "-d '2024-02-29 12:00:00' +%s"), "1709208000");
  // A row with a format is checked against GNU date, the others against the expected number. 29
  // February is day 60 with 59 whole days before it, so the hour of the year at noon is 59 * 24 +
  // 12 = 1428 and the week is 60 / 7 = 8 in whole numbers.
  struct Field {
    const char* getter;
    const char* format;  // GNU date's field, or null for a value worked out below
    double expected;
  } fields[] = {
      {"date_get_year", "+%Y", 0},     {"date_get_month", "+%-m", 0},
      {"date_get_day", "+%-d", 0},     {"date_get_hour", "+%-H", 0},
      {"date_get_minute", "+%-M", 0},  {"date_get_second", "+%-S", 0},
      {"date_get_weekday", "+%w", 0},  {"date_get_day_of_year", "+%-j", 0},
      {"date_get_week", nullptr, 60 / 7},
      {"date_get_hour_of_year", nullptr, 59 * 24 + 12},
      {"date_get_minute_of_year", nullptr, (59 * 24 + 12) * 60},
      {"date_get_second_of_year", nullptr, (59 * 24 + 12) * 3600},
      {"date_days_in_month", nullptr, 29},
      {"date_days_in_year", nullptr, 366},
      {"date_leap_year", nullptr, 1},
  };
  for (const Field& f : fields) {
    const double want = f.format ? GnuNumber("TZ=UTC", std::string("-d @1709208000 ") + f.format) : f.expected;
    EXPECT_EQ(R(f.getter, {Num(d)}), want) << f.getter;
  }
  EXPECT_EQ(R("date_date_of", {Num(d)}), DateOfSeconds(GnuNumber("TZ=UTC", "-d '2024-02-29 00:00' +%s")));
  // The time of day is kept and the day becomes 1970-01-01, which is 25569; 18:00 adds 0.75 and
  // the half second stays in.
  EXPECT_DOUBLE_EQ(R("date_time_of", {Num(Create(2024, 2, 29, 18, 0, 0))}), 25569.75000578704);
  // A date built then broken down gives its fields back.
  EXPECT_EQ(R("date_get_second", {Num(Create(2030, 5, 6, 7, 8, 9))}), 9);
}

// The C library stores the year as an int counted from 1900, so adding 1900 back must be done in a
// wider type to avoid overflow. A double holds counts of this size only in steps of 8 seconds, so
// the year alone is compared.
TEST_F(Dates, YearsPastTheIntLimitReadWhole) {
  R("date_set_timezone", {Num(1)});
  // Dates whose C library year field lies within 1900 of the int limit: their year is past it.
  for (const char* seconds : {"67767976233532800", "67768036183036799", "67767913103750400"}) {
    const double d = DateOfSeconds(std::stod(seconds));
    EXPECT_EQ(R("date_get_year", {Num(d)}), GnuNumber("TZ=UTC", std::string("-d @") + seconds + " +%Y")) << seconds;
  }
}

TEST_F(Dates, YearsBefore1900BuildIn1900AndDatesBefore1970AreRefused) {
  R("date_set_timezone", {Num(1)});
  // A year below 1900 is raised to 1900 instead of being refused, and the result still reads back
  // although it lies before 1970.
  EXPECT_EQ(R("date_get_year", {Num(Create(1800, 1, 1, 0, 0, 0))}), 1900);
  // 1900 divides by 100 but not by 400, so it is no leap year, while 2000 is one.
  EXPECT_EQ(R("date_days_in_year", {Num(Create(1900, 6, 1, 0, 0, 0))}), 365);
  EXPECT_EQ(R("date_days_in_year", {Num(Create(2000, 6, 1, 0, 0, 0))}), 366);

  // 1969-12-31 23:59:59 UTC is second -1, the build's failure value.
  RValue result = Undefined();
  std::vector<RValue> args = {Num(1969), Num(12), Num(31), Num(23), Num(59), Num(59)};
  // The built-in is called directly, not through R, because the result must be read after the
  // error was raised. It starts undefined, so the 0 checked below was written by the call.
  const std::string error = Raised([&] { CallBuiltin("date_create_datetime", args, result); });
  EXPECT_NE(error.find("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect"), std::string::npos)
      << error;
  EXPECT_EQ(RValue_ToReal(&result), 0);
}

// Each invalid row breaks one rule: a year before 1970, a day the month lacks, month 0 or 13, hour
// 24 or -1, minute 60, second -1. 29 February passes in 2024 but not in 2023 or 2100, and the
// first second of 1970 is the earliest valid one tried.
TEST_F(Dates, ValidDatetimeChecksEveryField) {
  struct Case {
    int y, mo, d, h, mi, s;
    double valid;
  } cases[] = {
      {1969, 12, 31, 0, 0, 0, 0}, {2023, 2, 29, 0, 0, 0, 0},  {2024, 2, 29, 23, 59, 59, 1},
      {2024, 1, 1, 24, 0, 0, 0},  {2024, 1, 1, -1, 0, 0, 0},  {2024, 0, 1, 0, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0, 0},  {2024, 4, 31, 0, 0, 0, 0},  {2024, 4, 30, 0, 60, 0, 0},
      {2024, 4, 30, 0, 0, -1, 0}, {1970, 1, 1, 0, 0, 0, 1},   {2100, 2, 29, 0, 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(R("date_valid_datetime", {Num(c.y), Num(c.mo), Num(c.d), Num(c.h), Num(c.mi), Num(c.s)}), c.valid)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
}

// The week is the day of the year divided by 7, rounded down. Days count from 1, so week 0 has
// only six days and the number goes up on the 7th and 14th, not on the 8th and 15th.
TEST_F(Dates, WeeksCountWholeSevenDaysFromTheFirstOfJanuary) {
  R("date_set_timezone", {Num(1)});
  struct Case {
    int day;
    double week, dayOfYear;
  } cases[] = {{1, 0, 1}, {6, 0, 6}, {7, 1, 7}, {13, 1, 13}, {14, 2, 14}};
  for (const Case& c : cases) {
    const double d = Create(2025, 1, c.day, 12, 0, 0);
    EXPECT_EQ(R("date_get_week", {Num(d)}), c.week) << c.day;
    EXPECT_EQ(R("date_get_day_of_year", {Num(d)}), c.dayOfYear) << c.day;
  }
}

// The field is added first and the overflow carried on afterwards: one month after 31 January is
// 31 February, which in 2024 becomes 2 March. In the same way, 721 minutes back from noon is 23:59
// the day before.
TEST_F(Dates, IncrementsAreNormalisedByTheLibrary) {
  R("date_set_timezone", {Num(1)});
  struct Case {
    const char* inc;
    double n;
    const char* expected;  // GNU date's reading of the result
  } cases[] = {
      {"date_inc_month", 1, "2024-03-02 12:00:00"},  // 31 February
      {"date_inc_year", 1, "2025-01-31 12:00:00"},
      {"date_inc_week", -5, "2023-12-27 12:00:00"},
      {"date_inc_day", 30, "2024-03-01 12:00:00"},
      {"date_inc_hour", 13, "2024-02-01 01:00:00"},
      {"date_inc_minute", -721, "2024-01-30 23:59:00"},
      {"date_inc_second", 86400, "2024-02-01 12:00:00"},
  };
  const double jan31 = Create(2024, 1, 31, 12, 0, 0);
  for (const Case& c : cases) {
    const double got = R(c.inc, {Num(jan31), Num(c.n)});
    // This undoes DateOfSeconds: the 1970 offset comes off, and truncation drops the half second
    // to leave the whole count that GNU date takes.
    const double seconds = std::trunc((got - 25569) * 86400);
    EXPECT_EQ(GnuDate("TZ=UTC", "-d @" + std::to_string(int64_t(seconds)) + " '+%Y-%m-%d %H:%M:%S'"), c.expected)
        << c.inc;
  }
  // Second -2 moved on by one is second -1: the build's failure value converts like any count.
  const double beforeEpoch = 25569 - 2.5 / 86400;
  // The start is -2.5 seconds, which truncates to -2; adding one gives -1, and (-1 + 0.5) / 86400
  // + 25569 is the expected value. No error is raised here, unlike in date_create_datetime.
  EXPECT_DOUBLE_EQ(R("date_inc_second", {Num(beforeEpoch), Num(1)}), 25568.99999421296);
  // A field sum outside int range has no date.
  EXPECT_EQ(R("date_inc_year", {Num(jan31), Num(2147483647)}), -1);
  // 400000000 weeks are 2800000000 days, more than an int can hold.
  EXPECT_EQ(R("date_inc_week", {Num(jan31), Num(400000000)}), -1);
}

// Dates compare by whole days cut toward zero, so -0.5 and 0.4 are the same day. Times compare by
// the fraction alone, so 45351.75 is later than 45300.5 because .75 exceeds .5. Spans ignore the
// order of their arguments; a year counts as 365.25 days and a month as a twelfth of that.
TEST_F(Dates, ComparisonsAndSpans) {
  R("date_set_timezone", {Num(1)});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double a, b, expected;
  } cases[] = {
      {"date_compare_date", 10.9, 10.1, 0},
      {"date_compare_date", -0.5, 0.4, 0},
      {"date_compare_date", 11.2, 10.9, 1},
      {"date_compare_datetime", 10.9, 10.1, 1},
      {"date_compare_datetime", 10.1, 10.9, -1},
      {"date_compare_datetime", 3, 3, 0},
      {"date_compare_time", 45351.75, 45300.5, 1},
      {"date_compare_time", 45351.5, 1.5, 0},  // both noon
      {"date_compare_time", 45351.25, 45300.5, -1},
      {"date_compare_time", nan, 45300.5, 0},  // no time of day to compare
      {"date_compare_time", 45300.5, std::numeric_limits<double>::infinity(), 0},
      {"date_year_span", 0, 365.25, 1},
      {"date_year_span", 365.25, 0, 1},
      {"date_month_span", 0, 365.25, 12},
      {"date_week_span", 14, 0, 2},
      {"date_day_span", 1, 3.5, 2.5},
      {"date_hour_span", 2, 1, 24},
      {"date_minute_span", 2, 1, 1440},
      {"date_second_span", 1, 2, 86400},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(R(c.name, {Num(c.a), Num(c.b)}), c.expected, 1e-12) << c.name << " " << c.a << " " << c.b;
}

// NaN, the infinities and finite values too large for a count of seconds must all be caught before
// conversion. The fail value differs by getter: -1 for the hour, 0 for the day of the year, 365
// for the days in the year.
TEST_F(Dates, DatesWithoutSecondsTakeTheFailValues) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300}) {
    struct Case {
      const char* name;
      double fail;
    } cases[] = {
        {"date_get_hour", -1},          {"date_get_year", -1},     {"date_get_week", -1},
        {"date_get_day_of_year", 0},    {"date_get_second_of_year", 0}, {"date_days_in_month", 0},
        {"date_days_in_year", 365},     {"date_leap_year", 0},     {"date_date_of", -1},
        {"date_time_of", -1},           {"date_is_today", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(R(c.name, {Num(bad)}), c.fail) << c.name << " " << bad;
    EXPECT_EQ(R("date_inc_day", {Num(bad), Num(1)}), -1) << bad;
    EXPECT_EQ(Text("date_datetime_string", {Num(bad)}), "invalid time") << bad;
  }
}

TEST_F(Dates, StringsFollowTheTimeLocaleLikeGnuDate) {
  R("date_set_timezone", {Num(1)});
  const double d = Create(2024, 2, 29, 12, 0, 0);
  EXPECT_EQ(Text("date_datetime_string", {Num(d)}), GnuDate("TZ=UTC", "-d @1709208000 +%c"));
  EXPECT_EQ(Text("date_date_string", {Num(d)}), GnuDate("TZ=UTC", "-d @1709208000 +%x"));
  EXPECT_EQ(Text("date_time_string", {Num(d)}), GnuDate("TZ=UTC", "-d @1709208000 +%X"));
}

// Berlin is two hours ahead of UTC in July and one in January, so the same noon reads as hour 10
// or 11 once the setting switches to UTC. One fixed offset for both months would fail.
TEST_F(Dates, LocalModeFollowsTheZoneAndItsSummerTime) {
  Zone("Europe/Berlin");
  EXPECT_EQ(R("date_get_timezone"), 0) << "local time at start";
  struct Case {
    int month;
    const char* gnu;  // the same wall time to GNU date
  } cases[] = {{7, "2024-07-01 12:00"}, {1, "2024-01-15 12:00"}};
  for (const Case& c : cases) {
    // Local time is set anew on each pass because the previous pass ends in UTC mode.
    R("date_set_timezone", {Num(0)});
    const double d = Create(2024, c.month, c.month == 7 ? 1 : 15, 12, 0, 0);
    const double seconds = GnuNumber("TZ=Europe/Berlin", std::string("-d '") + c.gnu + "' +%s");
    EXPECT_EQ(d, DateOfSeconds(seconds)) << c.gnu;
    EXPECT_EQ(R("date_get_hour", {Num(d)}), 12) << c.gnu;
    // A setting of 5 is stored as 1, as the next line reads it back.
    EXPECT_EQ(R("date_set_timezone", {Num(5)}), 0);
    EXPECT_EQ(R("date_get_timezone"), 1);
    EXPECT_EQ(R("date_get_hour", {Num(d)}), GnuNumber("TZ=UTC", "-d @" + std::to_string(int64_t(seconds)) + " +%-H"))
        << c.gnu;
  }
  // The current_* variables read the clock through the same setting.
  Date_InstallServices();
  for (int zone : {0, 1}) {
    R("date_set_timezone", {Num(zone)});
    // The clock is sampled on both sides of the call, so the test still passes if the hour or year
    // turns over in between. The year is compared with tm_year, which counts from 1900.
    const time_t before = time(nullptr);
    DateTime now;
    g_HostServices.currentTime(&now);
    const time_t after = time(nullptr);
    tm a, b;
    if (zone == 0)
      localtime_r(&before, &a), localtime_r(&after, &b);
    else
      gmtime_r(&before, &a), gmtime_r(&after, &b);
    EXPECT_TRUE(now.hour == a.tm_hour || now.hour == b.tm_hour) << zone;
    EXPECT_TRUE(now.year == a.tm_year || now.year == b.tm_year) << zone;
  }
}

TEST_F(Dates, TodayIsTheCurrentDayInTheSetting) {
  const double now = R("date_current_datetime");
  // Two seconds of slack cover the half second in the value and the time that passes between the
  // two clock reads.
  EXPECT_NEAR(now, DateOfSeconds(double(time(nullptr))), 2.0 / 86400);
  EXPECT_EQ(R("date_is_today", {Num(now)}), 1);
  EXPECT_EQ(R("date_is_today", {Num(now - 1)}), 0);
  // With a leap day in between, 366 days later can be the same day of the same month, so the year
  // has to be compared too.
  EXPECT_EQ(R("date_is_today", {Num(now + 366)}), 0);
}

}  // namespace
