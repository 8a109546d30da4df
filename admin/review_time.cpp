#include "admin/review_time.h"

#include <cstdio>
#include <ctime>

#include "study/fsrs.h"

namespace admin {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The digits text[at, at + n) as a number, or -1 when one of them is no digit.
int digits(const std::string& text, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

std::string date_text(const std::tm& tm) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

}  // namespace

std::string parse_time(const std::string& text, int64_t* out) {
  const std::string why = "\"" + text +
                          "\" is not a time: give YYYY-MM-DDTHH:MM:SSZ or an offset like "
                          "2026-01-04T10:00:00+01:00";
  // 19 characters of date and time, then Z or a 6-character offset.
  if (text.size() != 20 && text.size() != 25) return why;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return why;
  }
  const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 59) {
    return why;
  }
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d > kMonthDays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return why;
  int64_t offset = 0;
  if (text.size() == 20) {
    if (text[19] != 'Z' && text[19] != 'z') return why;
  } else {
    const char sign = text[19];
    const int oh = digits(text, 20, 2), om = digits(text, 23, 2);
    if ((sign != '+' && sign != '-') || text[22] != ':' || oh < 0 || oh > 23 || om < 0 || om > 59) {
      return why;
    }
    offset = (sign == '+' ? 1 : -1) * (int64_t{oh} * 3600 + int64_t{om} * 60);
  }
  const int64_t t =
      days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86'400 +
      int64_t{h} * 3600 + int64_t{mi} * 60 + s - offset;
  // A time with an offset may name an instant past the last one every time here can say.
  if (t > study::kLatestDue) {
    return "\"" + text + "\" is past 9999-12-31T23:59:59Z, the latest time drillpad-admin keeps";
  }
  *out = t;
  return "";
}

std::string format_time(int64_t t) {
  const auto tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02dZ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return date_text(tm) + buf;
}

std::string format_local_date(int64_t t, int days_after) {
  const auto tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // Counted from noon, so a change to or from summer time never moves the date.
  tm.tm_hour = 12;
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_mday += days_after;
  tm.tm_isdst = -1;
  const std::time_t noon = std::mktime(&tm);
  localtime_r(&noon, &tm);
  return date_text(tm);
}

}  // namespace admin
