#include "common/date_time.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ctime>

namespace ridola {
namespace {

TEST(DateTimeTest, KnownDatesBothWays) {
  const struct {
    int y, m, d;
    double value;
    int weekday;  // 1 = Sunday
  } cases[] = {
      {1899, 12, 30, 0, 7},    {1900, 1, 1, 2, 2},    {2012, 1, 28, 40936, 7},
      {2000, 2, 29, 36585, 3}, {1, 1, 1, -693593, 2}, {9999, 12, 31, 2958465, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y;
    int y, m, d;
    DecodeDate(c.value, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    // Before the epoch the time of day is a negative fraction.
    EXPECT_EQ(DayOfWeek(c.value + (c.value < 0 ? -0.75 : 0.75)), c.weekday) << c.y;
  }
}

TEST(DateTimeTest, TimeOfDay) {
  EXPECT_EQ(EncodeTime(3, 0, 0, 0), 0.125);
  EXPECT_EQ(EncodeDate(2012, 1, 28) + EncodeTime(12, 0, 0, 0), 40936.5);
  int h, n, s, ms;
  DecodeTime(40936.0 + EncodeTime(23, 59, 59, 999), h, n, s, ms);
  EXPECT_EQ((std::array{h, n, s, ms}), (std::array{23, 59, 59, 999}));
  // A fraction just short of midnight rounds into the next day, not to 24:00.
  int y, m, d;
  DecodeTime(40936.9999999999, h, n, s, ms);
  DecodeDate(40936.9999999999, y, m, d);
  EXPECT_EQ((std::array{h, n, s, ms, d}), (std::array{0, 0, 0, 0, 29}));
  // Before the epoch the time is the absolute fraction: -1.25 is 29-12-1899 06:00.
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h}), (std::array{1899, 12, 29, 6}));
}

TEST(DateTimeTest, InvalidPartsAreRejected) {
  const int dates[][3] = {{2013, 2, 29}, {2012, 13, 1}, {2012, 4, 31}, {0, 1, 1}, {10000, 1, 1}, {2012, 1, 0}};
  for (const auto& d : dates) EXPECT_THROW(EncodeDate(d[0], d[1], d[2]), EConvertError) << d[0] << d[1] << d[2];
  const int times[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& t : times) EXPECT_THROW(EncodeTime(t[0], t[1], t[2], t[3]), EConvertError);
  // Values no date has (from a damaged file) are refused, not overflowed;
  // the first and last day of the range still decode.
  int y, m, d, h, n, s, ms;
  // Within half a millisecond of either end the rounding carries a day out of range.
  for (double bad :
       {double(NAN), double(INFINITY), 1e300, -1e19, -693594.0, 2958466.0, -693593.9999999999, 2958465.9999999999}) {
    EXPECT_THROW(DecodeDate(bad, y, m, d), EConvertError) << bad;
    EXPECT_THROW(DecodeTime(bad, h, n, s, ms), EConvertError) << bad;
    EXPECT_THROW(DayOfWeek(bad), EConvertError) << bad;
  }
  DecodeDate(-693593.5, y, m, d);
  EXPECT_EQ((std::array{y, m, d}), (std::array{1, 1, 1}));
  DecodeDate(2958465.99, y, m, d);
  EXPECT_EQ((std::array{y, m, d}), (std::array{9999, 12, 31}));
  // The last millisecond of each end still decodes.
  const double lastMs = 86399999.0 / 86400000.0;
  DecodeDate(2958465 + lastMs, y, m, d);
  DecodeTime(2958465 + lastMs, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{9999, 12, 31, 23, 59, 59, 999}));
  DecodeDate(-693593 - lastMs, y, m, d);
  DecodeTime(-693593 - lastMs, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{1, 1, 1, 23, 59, 59, 999}));
}

TEST(DateTimeTest, NowAndTodayFollowTheLocalClock) {
  const time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  const double today = Today();
  const double now = Now();
  EXPECT_EQ(today, std::floor(today));
  EXPECT_GE(now, today);
  EXPECT_LT(now, today + 1.0001);
  int y, m, d;
  DecodeDate(today, y, m, d);
  // Allow for the day turning over between the two readings.
  EXPECT_TRUE(d == local.tm_mday ||
              std::fabs(today - EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)) == 1);
}

}  // namespace
}  // namespace ridola
