// Date-time values and the few date helpers the protocols need.
#pragma once

#include <cstdint>

#include "vynSysUtils.h"

namespace vyn {

// Days since 1899-12-30 00:00, local time unless a name says otherwise. The fraction
// is the time of day; for days before the epoch the value is the (negative) day minus
// the time of day, so the fraction's magnitude is always the time.
using TDateTime = double;

inline constexpr double SecsPerDay = 86400.0;
inline constexpr double MSecsPerDay = 86400000.0;
inline constexpr double OneSecond = 1.0 / SecsPerDay;
// The value of 1970-01-01 00:00.
inline constexpr double UnixDateDelta = 25569.0;
// The first and the last millisecond of years 1 to 9999.
inline constexpr double MinDateTime = -693593.0 - 86399999.0 / MSecsPerDay;
inline constexpr double MaxDateTime = 2958465.0 + 86399999.0 / MSecsPerDay;

// Years 1 to 9999. The Try forms return false for an impossible date or time; the
// others raise EConvertError "Invalid argument to date encode" / "... time encode".
bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& ADate);
TDateTime EncodeDate(int AYear, int AMonth, int ADay);
bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& ATime);
TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec);
// A date (whole days) and a time of day joined by the sign convention above.
TDateTime ComposeDateTime(TDateTime ADate, TDateTime ATime);

// The value is first rounded to whole milliseconds; a value outside MinDateTime to
// MaxDateTime counts as the nearer end, a value that is not a number as 0.
void DecodeDate(TDateTime ADateTime, int& AYear, int& AMonth, int& ADay);
void DecodeTime(TDateTime ADateTime, int& AHour, int& AMin, int& ASec, int& AMSec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime ADateTime);

// The current local date-time.
TDateTime Now();

// The date-time as the user reads it: the regional short date, one blank, the regional
// long time (the LC_TIME the environment names, C when it names none or an unknown one).
// For people only; nothing sent on the wire goes through this.
String DateTimeToStr(TDateTime ADateTime);

// Conversions with the local time-zone rules (TZ as glibc reads it). A local time that
// a clock change skips or repeats is resolved the way mktime resolves it.
TDateTime LocalTimeToUTC(TDateTime ALocal);
TDateTime UTCToLocalTime(TDateTime AUtc);

// Milliseconds since 1970-01-01 00:00 and back, without any time-zone conversion.
int64_t DateTimeToUnixMSec(TDateTime ADateTime);
TDateTime UnixMSecToDateTime(int64_t AMSec);

}  // namespace vyn
