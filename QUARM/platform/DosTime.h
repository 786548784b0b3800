// FAT and exFAT keep times as DOS date and time words holding the local wall-clock time. The engine turns
// them into 64-bit file times (100 ns units since 1601-01-01) without a time-zone shift, so that a file time
// shows the same wall-clock time the medium holds.
#pragma once

#include <cstdint>

namespace kvt {

// 1980-01-01 00:00:00, the earliest DOS time: used where a medium's time does not convert.
constexpr uint64_t kFileTime1980 = 0x01A8E79FE1D58000ULL;

// Calendar fields to a file time; false when a field is out of range (month 1-12, day within its month,
// hour 0-23, minute and second 0-59, year 1601 or later).
bool CalendarToFileTime(int year, int month, int day, int hour, int minute, int second, uint64_t& fileTime);

// DOS date (bits 9-15 year since 1980, 5-8 month, 0-4 day) and time (bits 11-15 hour, 5-10 minute, 0-4
// two-second count) to a file time; false when the fields do not form a real moment (30 February, hour 24).
bool DosDateTimeToFileTime(uint16_t date, uint16_t time, uint64_t& fileTime);

// DOS date and time fields in range (any year the field holds, 1980 to 2107; month 1-12, day 1-31, hour
// 0-23, minute 0-59, two-second count 0-29). The moment is not compared with the computer's clock: camera
// clocks are often wrong, and a time zone alone puts fresh files hours ahead.
bool IsValidDosDateTime(uint16_t date, uint16_t time);

// The current local wall-clock time as a file time, to the second.
uint64_t GetLocalFileTimeNow();

}  // namespace kvt
