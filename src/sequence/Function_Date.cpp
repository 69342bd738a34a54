#include "sequence/Function_Date.h"

#include <iterator>

#include "builtins/BuiltinResult.h"
#include "vm/Code_Function.h"

namespace {

void DateStandIn(RValue& result, CInstance*, CInstance*, int, RValue*) { builtins::Real(result, 0); }

struct Row {
  const char* name;
  int32_t argCount;
};
constexpr Row kDateFunctions[] = {
    {"date_current_datetime", 0},
    {"date_create_datetime", 6},
    {"date_valid_datetime", 6},
    {"date_inc_year", 2},
    {"date_inc_month", 2},
    {"date_inc_week", 2},
    {"date_inc_day", 2},
    {"date_inc_hour", 2},
    {"date_inc_minute", 2},
    {"date_inc_second", 2},
    {"date_get_year", 1},
    {"date_get_month", 1},
    {"date_get_week", 1},
    {"date_get_day", 1},
    {"date_get_hour", 1},
    {"date_get_minute", 1},
    {"date_get_second", 1},
    {"date_get_weekday", 1},
    {"date_get_day_of_year", 1},
    {"date_get_hour_of_year", 1},
    {"date_get_minute_of_year", 1},
    {"date_get_second_of_year", 1},
    {"date_year_span", 2},
    {"date_month_span", 2},
    {"date_week_span", 2},
    {"date_day_span", 2},
    {"date_hour_span", 2},
    {"date_minute_span", 2},
    {"date_second_span", 2},
    {"date_compare_datetime", 2},
    {"date_compare_date", 2},
    {"date_compare_time", 2},
    {"date_date_of", 1},
    {"date_time_of", 1},
    {"date_datetime_string", 1},
    {"date_date_string", 1},
    {"date_time_string", 1},
    {"date_days_in_month", 1},
    {"date_days_in_year", 1},
    {"date_leap_year", 1},
    {"date_is_today", 1},
    {"date_set_timezone", 1},
    {"date_get_timezone", 0},
};
static_assert(std::size(kDateFunctions) == 43);

}  // namespace

void RegisterFunctions_Date() {
  for (const Row& row : kDateFunctions) Function_Add(row.name, DateStandIn, row.argCount);
}
