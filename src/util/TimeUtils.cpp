#include "util/TimeUtils.h"

#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// strtol clamped to int so the calendar arithmetic below cannot overflow.
int readField(const char* p, const char** end) {
    char* e = nullptr;
    long v = strtol(p, &e, 10);
    *end = e;
    if (v > INT_MAX / 2) return INT_MAX / 2;
    if (v < INT_MIN / 2) return INT_MIN / 2;
    return static_cast<int>(v);
}

}  // namespace

Timestamp::Timestamp(bool now) {
    if (now) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        tvSec = tv.tv_sec;
        tvUsec = tv.tv_usec;
    }
}

void Timestamp::assign(const Timestamp& other) {
    tvSec = other.tvSec;
    tvUsec = other.tvUsec;
}

void Timestamp::parse(const char* text) {
    tvSec = 0;
    tvUsec = 0;
    if (!text) return;
    struct tm tmv = {};
    const char* p = text;
    tmv.tm_year = readField(p, &p) - 1900;
    if (*p == '-') {
        tmv.tm_mon = readField(p + 1, &p) - 1;
        if (*p == '-') {
            tmv.tm_mday = readField(p + 1, &p);
            if (*p == ' ') {
                tmv.tm_hour = readField(p + 1, &p);
                if (*p == ':') {
                    tmv.tm_min = readField(p + 1, &p);
                    if (*p == ':') tmv.tm_sec = readField(p + 1, &p);
                }
            }
        }
    }
    errno = 0;
    time_t t = timegm(&tmv);
    if (t == static_cast<time_t>(-1) && errno == EOVERFLOW) t = 0;
    tvSec = t;
}

void timeToTm(const time_t* t, struct tm* out, bool local) {
    if (local) {
        localtime_r(t, out);
    } else {
        gmtime_r(t, out);
    }
}

std::string& formatTime(const time_t* t, std::string& out, bool local, char dateSep, char timeSep) {
    struct tm tmv = {};
    timeToTm(t, &tmv, local);
    char buf[64];
    snprintf(buf, sizeof(buf), "%04d%c%02d%c%02d %02d%c%02d%c%02d", tmv.tm_year + 1900, dateSep, tmv.tm_mon + 1,
             dateSep, tmv.tm_mday, tmv.tm_hour, timeSep, tmv.tm_min, timeSep, tmv.tm_sec);
    out = buf;
    return out;
}

std::string& formatTimeSeparators(const time_t* t, std::string& out, bool local, const char* dateSep,
                                  const char* middleSep, const char* timeSep) {
    struct tm tmv = {};
    timeToTm(t, &tmv, local);
    char buf[32];
    snprintf(buf, sizeof(buf), "%04d%s%02d%s%02d%s%02d%s%02d%s%02d", tmv.tm_year + 1900, dateSep ? dateSep : "",
             tmv.tm_mon + 1, dateSep ? dateSep : "", tmv.tm_mday, middleSep ? middleSep : "", tmv.tm_hour,
             timeSep ? timeSep : "", tmv.tm_min, timeSep ? timeSep : "", tmv.tm_sec);
    out = buf;
    return out;
}
