#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

bool isValidCalendarDate(int year, int month, int day) {
    if (year < 1800 || year > 2100 || month < 1 || month > 12 || day < 1) return false;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = kDays[month - 1];
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) last = 29;
    return day <= last;
}

bool luhnValid(const uint8_t* digits, size_t count) {
    if (count == 0) return false;
    int sum = 0;
    bool twice = false;
    for (size_t i = count; i-- > 0;) {
        int v = digits[i];
        if (twice) {
            v *= 2;
            if (v > 9) v -= 9;
        }
        sum += v;
        twice = !twice;
    }
    return sum % 10 == 0;
}

namespace {
const uint8_t kVerhoeffD[10][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5},
                                    {2, 3, 4, 0, 1, 7, 8, 9, 5, 6}, {3, 4, 0, 1, 2, 8, 9, 5, 6, 7},
                                    {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
                                    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3},
                                    {8, 7, 6, 5, 9, 3, 2, 1, 0, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
const uint8_t kVerhoeffP[8][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4},
                                   {5, 8, 0, 3, 7, 9, 6, 1, 4, 2}, {8, 9, 1, 6, 0, 4, 3, 5, 2, 7},
                                   {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
                                   {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
}  // namespace

bool verhoeffValid(const uint8_t* digits, size_t count) {
    if (count == 0) return false;
    int c = 0;
    for (size_t i = 0; i < count; ++i) c = kVerhoeffD[c][kVerhoeffP[i % 8][digits[count - 1 - i] % 10]];
    return c == 0;
}

int iso7064Mod11_10CheckDigit(const uint8_t* digits, size_t count) {
    int p = 10;
    for (size_t i = 0; i < count; ++i) {
        int t = (p + digits[i]) % 10;
        if (t == 0) t = 10;
        p = (2 * t) % 11;
    }
    return (11 - p) % 10;
}

}  // namespace cap
