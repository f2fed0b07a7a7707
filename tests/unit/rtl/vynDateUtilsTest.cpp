/*
 * Checks the library's date-time value, a double counting days from 1899-12-30 with the time of
 * day as its fraction. The tests cover encoding and the refusal of impossible dates, decoding and
 * Unix-millisecond round trips on both sides of day zero, and clamping of values beyond years 1 to
 * 9999, including infinities and NaN. They also cover Sunday-first weekdays, local/UTC conversion
 * under a fixed central European zone, and where the date sits in formatted text.
 */
#include "vynDateUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <tuple>

#include "vynTestTimeZone.h"

namespace vyn {
namespace {

using test::TTimeZoneGuard;

TEST(DateUtils, EncodeKnownDaysAndRejectImpossibleOnes) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  // 2000 is divisible by 400 and has 29 February; 1900 is divisible by 100 but not by 400, so it
  // has none.
  EXPECT_EQ(EncodeDate(2000, 3, 1) - EncodeDate(2000, 2, 28), 2);  // leap day
  EXPECT_EQ(EncodeDate(1900, 3, 1) - EncodeDate(1900, 2, 28), 1);  // no leap day
  TDateTime d;
  // The Try form returns false instead of throwing, here for 29 February of a common year, month
  // 13, 31 April, year 0 and day 0.
  for (auto [y, m, day] : {std::tuple{2001, 2, 29}, {2000, 13, 1}, {2000, 4, 31}, {0, 1, 1}, {2000, 1, 0}})
    EXPECT_FALSE(TryEncodeDate(y, m, day, d)) << y << "-" << m << "-" << day;
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
}

TEST(DateUtils, DecodeRoundTripsOnBothSidesOfTheEpoch) {
  struct Case {
    int Y, M, D, H, N, S, MS;
  } cases[] = {{1899, 12, 30, 0, 0, 0, 0}, {1899, 12, 29, 6, 0, 0, 0},   {1600, 2, 29, 23, 59, 59, 999},
               {1970, 1, 1, 0, 0, 0, 1}, {2038, 1, 19, 3, 14, 8, 0},   {9999, 12, 31, 12, 30, 0, 500}};
  for (const auto& c : cases) {
    // ComposeDateTime is used rather than + because before day zero the time is counted away from
    // zero, while plain addition would make -1 + 0.25 = -0.75.
    const TDateTime value = ComposeDateTime(EncodeDate(c.Y, c.M, c.D), EncodeTime(c.H, c.N, c.S, c.MS));
    int y, m, d, h, n, s, ms;
    DecodeDate(value, y, m, d);
    DecodeTime(value, h, n, s, ms);
    EXPECT_EQ(std::tuple(y, m, d, h, n, s, ms), std::tuple(c.Y, c.M, c.D, c.H, c.N, c.S, c.MS)) << value;
    EXPECT_EQ(UnixMSecToDateTime(DateTimeToUnixMSec(value)), value);
  }
  // 1899-12-29 06:00 is the day before the epoch minus a quarter day.
  EXPECT_DOUBLE_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), -1.25);
  // A value a hair below midnight rounds to the next day, not to 24:00.
  int y, m, d, h, n, s, ms;
  // 1e-11 of a day is about 0.86 microseconds, under half a millisecond, so both decoders round up
  // into the next day.
  const TDateTime almost = EncodeDate(2020, 12, 31) + 0.99999999999;
  DecodeDate(almost, y, m, d);
  DecodeTime(almost, h, n, s, ms);
  EXPECT_EQ(std::tuple(y, m, d, h, n, s, ms), std::tuple(2021, 1, 1, 0, 0, 0, 0));
}

TEST(DateUtils, ValuesBeyondTheYearsClampToTheirEnds) {
  TTimeZoneGuard tz(test::kTZCentralEurope);
  struct Case {
    TDateTime Value;
    int Y, M, D, H;
  } cases[] = {{1e17, 9999, 12, 31, 23},      {INFINITY, 9999, 12, 31, 23}, {-1e300, 1, 1, 1, 23},
               {-INFINITY, 1, 1, 1, 23},       {NAN, 1899, 12, 30, 0},       {MaxDateTime, 9999, 12, 31, 23}};
  for (const auto& c : cases) {
    int y, m, d, h, n, s, ms;
    DecodeDate(c.Value, y, m, d);
    DecodeTime(c.Value, h, n, s, ms);
    EXPECT_EQ(std::tuple(y, m, d, h), std::tuple(c.Y, c.M, c.D, c.H)) << c.Value;
    // The zone conversions and the millisecond count stay within their integers.
    const TDateTime utc = LocalTimeToUTC(c.Value);
    EXPECT_TRUE(std::isfinite(utc) && std::isfinite(UTCToLocalTime(c.Value))) << c.Value;
    // An out-of-range value gives the millisecond count of the date it clamps to. 1e17 days would
    // be about 8.6e24 ms, past the int64 limit near 9.2e18.
    EXPECT_EQ(DateTimeToUnixMSec(c.Value), DateTimeToUnixMSec(ComposeDateTime(EncodeDate(c.Y, c.M, c.D),
                                                                              EncodeTime(c.H, n, s, ms))));
  }
}

TEST(DateUtils, DayOfWeekStartsOnSunday) {
  EXPECT_EQ(DayOfWeek(EncodeDate(1994, 11, 6)), 1);
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);
  // -1.75 is 1899-12-29 18:00, a Friday. The weekday takes the day part truncated toward zero, -1;
  // flooring to -2 would give Thursday.
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 29) - 0.75), 6);
  EXPECT_EQ(DayOfWeek(EncodeDate(1970, 1, 1)), 5);
}

TEST(DateUtils, LocalAndUtcFollowTheZoneRules) {
  TTimeZoneGuard tz(test::kTZCentralEurope);
  const TDateTime winterUtc = EncodeDate(2023, 1, 15) + EncodeTime(12, 0, 0, 0);
  const TDateTime summerUtc = EncodeDate(2023, 7, 15) + EncodeTime(12, 0, 0, 0);
  EXPECT_DOUBLE_EQ(UTCToLocalTime(winterUtc), EncodeDate(2023, 1, 15) + EncodeTime(13, 0, 0, 0));
  EXPECT_DOUBLE_EQ(UTCToLocalTime(summerUtc), EncodeDate(2023, 7, 15) + EncodeTime(14, 0, 0, 0));
  EXPECT_DOUBLE_EQ(LocalTimeToUTC(UTCToLocalTime(summerUtc)), summerUtc);
  // Milliseconds survive the conversion.
  const TDateTime withMs = summerUtc + EncodeTime(0, 0, 0, 123);
  EXPECT_EQ(DateTimeToUnixMSec(LocalTimeToUTC(UTCToLocalTime(withMs))), DateTimeToUnixMSec(withMs));

  const TDateTime now = Now();
  const time_t t = time(nullptr);
  // time() truncates to whole UTC seconds, and the 5-second margin covers that and the gap between
  // the two calls.
  const TDateTime expected = UTCToLocalTime(UnixMSecToDateTime(static_cast<int64_t>(t) * 1000));
  EXPECT_NEAR(now, expected, 5 * OneSecond);
}

// The user's reading of a moment: whatever the region, the date comes first and the
// time carries minutes and seconds.
TEST(DateUtils, DateTimeToStrPutsTheDateBeforeTheTime) {
  const String text = DateTimeToStr(EncodeDate(2031, 12, 28) + EncodeTime(13, 45, 6, 0));
  // Seconds are sought after the minutes so that another 06 cannot match, and 28 and 45 appear
  // nowhere else in this value's digits.
  const size_t day = text.find(u"28"), minutes = text.find(u"45"), seconds = text.find(u"06", minutes);
  ASSERT_NE(seconds, String::npos) << ToUtf8(text);
  EXPECT_LT(day, minutes) << ToUtf8(text);
  EXPECT_EQ(text.find_first_of(u"\r\n"), String::npos);
}

}  // namespace
}  // namespace vyn
