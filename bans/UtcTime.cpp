#include "bans/UtcTime.h"

#include <cmath>
#include <cstdio>

namespace bans {
namespace {

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(CivilDate date) {
  std::int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  std::int64_t yearOfEra = year - era * 400;
  std::int64_t dayOfYear = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t dayOfEra = days - era * 146097;
  std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int DaysInMonth(std::int64_t year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool TakeDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

std::int64_t Clamp(std::int64_t seconds) {
  return seconds < 0 ? 0 : seconds > kLatestUtcSecond ? kLatestUtcSecond : seconds;
}

}  // namespace

std::string FormatUtc(std::int64_t secondsSince1970) {
  std::int64_t seconds = Clamp(secondsSince1970);
  CivilDate date = CivilFromDays(seconds / 86400);
  int secondOfDay = static_cast<int>(seconds % 86400);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(date.year), date.month,
                date.day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
  return text;
}

std::string FormatUtcMillis(double secondsSince1970) {
  double whole = std::floor(secondsSince1970);
  int millis = static_cast<int>((secondsSince1970 - whole) * 1000);
  std::string text = FormatUtc(static_cast<std::int64_t>(whole));
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", millis < 0 ? 0 : millis > 999 ? 999 : millis);
  text.pop_back();
  return text + fraction;
}

bool ParseUtc(std::string_view text, std::int64_t& secondsSince1970) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  int year, month, day, hour, minute, second;
  if (!TakeDigits(text, 0, 4, year) || !TakeDigits(text, 5, 2, month) || !TakeDigits(text, 8, 2, day) ||
      !TakeDigits(text, 11, 2, hour) || !TakeDigits(text, 14, 2, minute) || !TakeDigits(text, 17, 2, second)) {
    return false;
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  secondsSince1970 = DaysFromCivil({year, month, day}) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

}  // namespace bans
