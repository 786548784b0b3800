#include "platform/DosTime.h"

#include <ctime>

namespace kvt {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr int64_t kSecondsPerDay = 86400;

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1601-01-01 to the given date (proleptic Gregorian calendar).
int64_t DaysSince1601(int year, int month, int day)
{
    // Days of a common year before the first of each month.
    static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int64_t y = year - 1601;
    int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    days += kDaysBefore[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0);
    return days + (day - 1);
}

}  // namespace

bool CalendarToFileTime(int year, int month, int day, int hour, int minute, int second, uint64_t& fileTime)
{
    if (year < 1601 || year > 30827 || month < 1 || month > 12) return false;
    if (day < 1 || day > DaysInMonth(year, month)) return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
    const int64_t seconds = DaysSince1601(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    fileTime = static_cast<uint64_t>(seconds) * kTicksPerSecond;
    return true;
}

bool DosDateTimeToFileTime(uint16_t date, uint16_t time, uint64_t& fileTime)
{
    const int year = 1980 + (date >> 9);
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int second = (time & 0x1F) * 2;
    return CalendarToFileTime(year, month, day, hour, minute, second, fileTime);
}

uint64_t GetLocalFileTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return 0;
    uint64_t fileTime = 0;
    // A leap second (tm_sec 60) counts as the last second of its minute.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    if (!CalendarToFileTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, second,
                            fileTime))
        return 0;
    return fileTime;
}

bool IsValidDosDateTime(uint16_t date, uint16_t time)
{
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int twoSeconds = time & 0x1F;
    return month >= 1 && month <= 12 && day >= 1 && hour <= 23 && minute <= 59 && twoSeconds <= 29;
}

}  // namespace kvt
