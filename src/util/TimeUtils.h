#pragma once
// Time stamps and time texts "YYYY-MM-DD HH:MM:SS". Stateless, lock-free.

#include <cstdint>
#include <ctime>
#include <string>

// Seconds since the epoch (UTC) and microseconds, as filled from a timeval.
class Timestamp {
public:
    explicit Timestamp(bool now = false);

    void assign(const Timestamp& other);
    // Reads "YYYY[-MM[-DD[ HH[:MM[:SS]]]]]" as UTC (strtol per field; missing
    // fields stay 0 and are normalised, so "2024" is 2023-12-31 00:00:00).
    // A null text gives zero. Microseconds become 0.
    void parse(const char* text);
    int64_t seconds() const { return tvSec; }
    int64_t microseconds() const { return tvUsec; }
    void addSeconds(int64_t delta) { tvSec += delta; }
    // This one's seconds minus the other's; microseconds are ignored.
    int64_t diffSeconds(const Timestamp& other) const { return tvSec - other.tvSec; }

    int64_t tvSec = 0;
    int64_t tvUsec = 0;
};

// Calendar record of *t in local time or UTC.
void timeToTm(const time_t* t, struct tm* out, bool local);

// "%04d<d>%02d<d>%02d %02d<t>%02d<t>%02d" of *t; replaces and returns `out`.
std::string& formatTime(const time_t* t, std::string& out, bool local, char dateSep, char timeSep);
// The same with separator texts, the blank replaced by `middleSep`; at most
// 31 characters.
std::string& formatTimeSeparators(const time_t* t, std::string& out, bool local, const char* dateSep,
                                  const char* middleSep, const char* timeSep);
