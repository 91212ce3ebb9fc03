#pragma once
// Date and time as one number: the days since 30 December 1899 at midnight, with the time of day
// as the fraction. The calendar is the proleptic Gregorian one.

#include <cstdint>

// 1 January 1970 as a day number.
constexpr int64_t kUnixEpochDay = 25569;
constexpr double kMillisecondsPerDay = 86400000.0;

// A moment kept apart from plain numbers where the kind of a value matters (a variant).
struct TDateTime {
  double Value = 0;
  friend bool operator==(const TDateTime&, const TDateTime&) = default;
};

struct TCivilDate {
  int64_t year = 0;
  unsigned month = 0;  // 1-12
  unsigned day = 0;    // 1-31
};

bool IsLeapYear(int64_t year);
// True when month is 1-12 and day lies in that month of that year; any year.
bool IsValidCivilDate(int64_t year, int64_t month, int64_t day);

// The day number of a date (unchecked: see IsValidCivilDate), and back.
int64_t DayNumberOfDate(int64_t year, unsigned month, unsigned day);
TCivilDate DateOfDayNumber(int64_t dayNumber);

// Unchecked parts; the time of day rounds to the millisecond. DecodeDateTime counts the time of
// day forward from the start of the day, also before day 0.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond);
