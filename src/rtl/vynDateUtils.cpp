/*
 * Converts TDateTime values (days since 1899-12-30, with the time of day as the fraction) to and
 * from calendar fields, Unix milliseconds, local or UTC time and display text. Every decoder goes
 * through SplitDateTime, which clamps the value, rounds it to whole milliseconds and splits it
 * into a day number and a millisecond of the day. Subtracting kUnixDays turns that day number into
 * the Unix-epoch day count that DaysFromCivil and CivilFromDays work in, and the encoders add it
 * back. Time-zone conversions pass through Unix milliseconds and take the local offset from
 * localtime_r or mktime.
 */
#include "vynDateUtils.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <cwchar>
#include <iterator>

#include <locale.h>

namespace vyn {

namespace {

// Milliseconds per day as an integer, for exact arithmetic; MSecsPerDay in the header is the same
// number as a double.
constexpr int64_t kMSecsPerDay = 86400000;
// The integer form of UnixDateDelta: adding it turns a day count since 1970-01-01 into a TDateTime
// day number.
constexpr int64_t kUnixDays = 25569;

bool IsLeapYear(int AYear) { return (AYear % 4 == 0 && AYear % 100 != 0) || AYear % 400 == 0; }

// AMonth must be 1 to 12 because it indexes the table; TryEncodeDate checks the month before
// calling.
int DaysInMonth(int AYear, int AMonth) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : kDays[AMonth - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that January and February belong to the year before and the leap
  // day ends the shifted year.
  y -= m <= 2;
  // The 400-year cycle of 146097 days that holds y, rounded toward minus infinity for negative
  // years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * mp + 2) / 5 gives the days before each month counted from March. For 1970-01-01: y is
  // 1969, mp is 10 and doy is 1532 / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. Tracing 1970-01-01: era 4, yoe 369, doe
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: shifts the count to start at 0000-03-01, then finds the era, the year
// of the era, the day of the year and the March-based month.
void CivilFromDays(int64_t z, int& AYear, int& AMonth, int& ADay) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp 10 and 11 are January and February, which belong to the next calendar year, hence the + (m
  // <= 2) when the year is set.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  AYear = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
  AMonth = static_cast<int>(m);
  ADay = static_cast<int>(d);
}

// Splits a value into its day number (days since 1899-12-30) and the milliseconds of
// the day, rounding to whole milliseconds. Clamped first, so that every later step
// works with years 1 to 9999 and no conversion overflows.
void SplitDateTime(TDateTime ADateTime, int64_t& ADays, int64_t& AMSecOfDay) {
  ADateTime = std::isnan(ADateTime) ? 0 : std::clamp(ADateTime, MinDateTime, MaxDateTime);
  double whole;
  // modf keeps the sign on both parts (-1.25 gives -1 and -0.25), so the time of day is taken from
  // the fraction's magnitude.
  const double frac = std::modf(ADateTime, &whole);
  ADays = static_cast<int64_t>(whole);
  AMSecOfDay = std::llround(std::fabs(frac) * MSecsPerDay);
  // Rounding can reach a whole day: a fraction of 0.9999999999 gives 86400000 ms. The day then
  // carries, one step further from zero for negative values.
  if (AMSecOfDay >= kMSecsPerDay) {
    AMSecOfDay -= kMSecsPerDay;
    ADays += ADateTime < 0 ? -1 : 1;
  }
}

// The offset of local time from UTC, in seconds, at the UTC instant ASeconds.
long LocalOffsetAt(time_t ASeconds) {
  // If localtime_r fails, the offset is taken as 0, so the time is treated as UTC.
  tm local{};
  if (!localtime_r(&ASeconds, &local)) return 0;
  return local.tm_gmtoff;
}

// The calendar fields of a date and time as the C library takes them (seconds whole).
std::tm BrokenDown(TDateTime ADateTime) {
  // Goes through DecodeDate and DecodeTime so that clamping and rounding match theirs; the
  // milliseconds are dropped, and tm_wday and tm_isdst stay 0 for the caller to set.
  int year, month, day, hour, minute, second, msec;
  DecodeDate(ADateTime, year, month, day);
  DecodeTime(ADateTime, hour, minute, second, msec);
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return fields;
}

}  // namespace

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& ADate) {
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 ||
      ADay > DaysInMonth(AYear, AMonth))
    return false;
  // For 1970-01-01 this gives 0 + 25569 = 25569.0.
  ADate = static_cast<double>(DaysFromCivil(AYear, AMonth, ADay) + kUnixDays);
  return true;
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay) {
  TDateTime result;
  if (!TryEncodeDate(AYear, AMonth, ADay, result)) EConvertError::Toss(u"Invalid argument to date encode");
  return result;
}

bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& ATime) {
  if (AHour < 0 || AHour > 23 || AMin < 0 || AMin > 59 || ASec < 0 || ASec > 59 || AMSec < 0 ||
      AMSec > 999)
    return false;
  // The time is summed in milliseconds and divided once; 12:00:00.000 gives 43200000 / 86400000 =
  // 0.5.
  ATime = (AHour * 3600000.0 + AMin * 60000.0 + ASec * 1000.0 + AMSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec) {
  TDateTime result;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, result)) EConvertError::Toss(u"Invalid argument to time encode");
  return result;
}

TDateTime ComposeDateTime(TDateTime ADate, TDateTime ATime) {
  // Before the epoch the time is subtracted, so day -1 at 06:00 (0.25) becomes -1.25.
  return ADate < 0 ? ADate - ATime : ADate + ATime;
}

void DecodeDate(TDateTime ADateTime, int& AYear, int& AMonth, int& ADay) {
  int64_t days, msec;
  SplitDateTime(ADateTime, days, msec);
  // The milliseconds are not used, so a time that rounds up to midnight has already moved the day
  // on.
  CivilFromDays(days - kUnixDays, AYear, AMonth, ADay);
}

void DecodeTime(TDateTime ADateTime, int& AHour, int& AMin, int& ASec, int& AMSec) {
  int64_t days, msec;
  SplitDateTime(ADateTime, days, msec);
  // msec is 0 to 86399999 here; for example, 45296789 decodes as 12:34:56.789.
  AHour = static_cast<int>(msec / 3600000);
  AMin = static_cast<int>(msec / 60000 % 60);
  ASec = static_cast<int>(msec / 1000 % 60);
  AMSec = static_cast<int>(msec % 1000);
}

int DayOfWeek(TDateTime ADateTime) {
  int64_t days, msec;
  SplitDateTime(ADateTime, days, msec);
  // 1970-01-01 was a Thursday (5).
  const int64_t unixDays = days - kUnixDays;
  // % can yield a negative result in C++, so 7 is added before the last modulo. Tracing unixDays
  // -1: (-1 + 7 + 4) % 7 + 1 = 4, a Wednesday.
  return static_cast<int>(((unixDays % 7) + 7 + 4) % 7) + 1;
}

int64_t DateTimeToUnixMSec(TDateTime ADateTime) {
  int64_t days, msec;
  SplitDateTime(ADateTime, days, msec);
  // msec is added even when days is negative, which follows the sign rule: -1.25 is day -1 at
  // 06:00.
  return (days - kUnixDays) * kMSecsPerDay + msec;
}

TDateTime UnixMSecToDateTime(int64_t AMSec) {
  // Division truncates toward zero, so a negative remainder moves into the previous day: -1 ms
  // gives day -1 and 86399999 ms, that is 1969-12-31 23:59:59.999.
  int64_t unixDays = AMSec / kMSecsPerDay;
  int64_t msec = AMSec % kMSecsPerDay;
  if (msec < 0) {
    msec += kMSecsPerDay;
    --unixDays;
  }
  return ComposeDateTime(static_cast<double>(unixDays + kUnixDays), msec / MSecsPerDay);
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The offset is looked up at the current second, so the daylight-saving state in force now
  // applies.
  const int64_t utcMSec = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return UnixMSecToDateTime(utcMSec + static_cast<int64_t>(LocalOffsetAt(ts.tv_sec)) * 1000);
}

String DateTimeToStr(TDateTime ADateTime) {
  // Read from the environment once; glibc keeps the wide forms of the regional texts,
  // so no character-set conversion of its own is needed.
  static const locale_t regional = [] {
    // An empty name makes newlocale take LC_TIME from the environment; an unknown name yields
    // null, and the C locale is used instead.
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  std::tm fields = BrokenDown(ADateTime);
  // BrokenDown leaves tm_wday 0, and some locales' %x shows the weekday, so it is filled in with 0
  // for Sunday.
  fields.tm_wday = DayOfWeek(ADateTime) - 1;
  wchar_t text[128];
  // n counts the wide characters without the terminator; it is 0 when the text does not fit in
  // 128, and the result is then empty.
  const size_t n = wcsftime_l(text, std::size(text), L"%x %X", &fields, regional);
  String result;
  result.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<char32_t>(text[i]);
    // String is UTF-16, so code points above U+FFFF become surrogate pairs: U+1F600 gives 0xD83D
    // and then 0xDE00.
    if (c < 0x10000) {
      result += static_cast<char16_t>(c);
    } else {
      result += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      result += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return result;
}

TDateTime UTCToLocalTime(TDateTime AUtc) {
  const int64_t msec = DateTimeToUnixMSec(AUtc);
  // Rounds toward minus infinity so the offset is read at the second that holds the instant: -1500
  // ms gives -2 s.
  const time_t seconds = static_cast<time_t>(msec >= 0 ? msec / 1000 : (msec - 999) / 1000);
  return UnixMSecToDateTime(msec + static_cast<int64_t>(LocalOffsetAt(seconds)) * 1000);
}

TDateTime LocalTimeToUTC(TDateTime ALocal) {
  std::tm local = BrokenDown(ALocal);
  // -1 lets mktime decide whether daylight saving applies.
  local.tm_isdst = -1;
  // mktime reports -1 both for an error and for one second before the epoch; the
  // broken-down time it normalised tells the two apart.
  errno = 0;
  const time_t seconds = mktime(&local);
  // On failure the value comes back unconverted.
  if (seconds == static_cast<time_t>(-1) && errno != 0) return ALocal;
  int hour, minute, second, msec;
  // mktime works in whole seconds, so the milliseconds are taken back from the input.
  DecodeTime(ALocal, hour, minute, second, msec);
  return UnixMSecToDateTime(static_cast<int64_t>(seconds) * 1000 + msec);
}

}  // namespace vyn
