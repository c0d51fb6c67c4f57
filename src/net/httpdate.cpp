/*
 * Converts between Unix seconds and the date texts of HTTP, always in UTC. Reading tries the three
 * forms in turn, each with a fresh Scan over the whole text, and hands the fields to assemble,
 * which checks their ranges and counts the days through daysFromCivil. Writing takes its names
 * from the same tables, so the process locale has no influence.
 */
#include "net/httpdate.hpp"

#include <array>
#include <cstdio>
#include <ctime>

namespace vrd::net {

namespace {

// The order matters: httpDate indexes this table with tm_wday, where Sunday is 0, and kMonths with
// tm_mon.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text; every step fails without moving on a mismatch.
struct Scan {
  std::string_view s;

  bool lit(std::string_view l) {
    if (s.substr(0, l.size()) != l) return false;
    s.remove_prefix(l.size());
    return true;
  }
  bool digits(size_t n, int& v) {
    if (s.size() < n) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return true;
  }
  // Day of month padded with a blank ("_2") as asctime writes it.
  bool paddedDay(int& v) {
    if (lit(" ")) return digits(1, v);
    return digits(2, v);
  }
  template <size_t N>
  bool name(const std::array<std::string_view, N>& names, int& index) {
    for (size_t i = 0; i < N; ++i) {
      // No entry is the start of another in its table, so the first match is the only one.
      // "Sunday, " matches "Sun" in kDays, but the ", " after it then fails and the next form is
      // tried.
      if (lit(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool clock(int& h, int& m, int& sec) {
    return digits(2, h) && lit(":") && digits(2, m) && lit(":") && digits(2, sec);
  }
};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01, y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<int64_t> assemble(int year, int month, int day, int h, int m, int sec) {
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month counts from 0. Values come from plain digits and cannot be negative, so only day needs a
  // lower bound. A leap second, 60, is refused.
  if (day < 1 || day > kMonthDays[month] || h > 23 || m > 59 || sec > 59) return std::nullopt;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 1 && day == 29 && !leap) return std::nullopt;
  return daysFromCivil(year, month + 1, day) * 86400 + h * 3600 + m * 60 + sec;
}

}  // namespace

const std::string& dateNow() {
  // No clock reading gives -1 in practice, so a thread's first call fills text. The returned
  // reference is to this thread's own string, which a later call may rewrite.
  thread_local std::time_t at = -1;
  thread_local std::string text;
  if (std::time_t now = std::time(nullptr); now != at) {
    at = now;
    text = httpDate(now);
  }
  return text;
}

std::string httpDate(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday].data(), tm.tm_mday,
                kMonths[tm.tm_mon].data(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<int64_t> parseHttpDate(std::string_view text) {
  // wd is read only to get past the name; it is not compared with the date.
  int wd = 0, day = 0, mon = 0, year = 0, h = 0, m = 0, s = 0;
  // IMF-fixdate.
  if (Scan c{text}; c.name(kDays, wd) && c.lit(", ") && c.digits(2, day) && c.lit(" ") && c.name(kMonths, mon) &&
                    c.lit(" ") && c.digits(4, year) && c.lit(" ") && c.clock(h, m, s) && c.lit(" GMT") && c.s.empty())
    return assemble(year, mon, day, h, m, s);
  // The obsolete RFC 850 form, two-digit years from 1969 on.
  if (Scan c{text}; c.name(kLongDays, wd) && c.lit(", ") && c.digits(2, day) && c.lit("-") && c.name(kMonths, mon) &&
                    c.lit("-") && c.digits(2, year) && c.lit(" ") && c.clock(h, m, s) && c.lit(" GMT") && c.s.empty())
    return assemble(year + (year >= 69 ? 1900 : 2000), mon, day, h, m, s);
  // asctime.
  if (Scan c{text}; c.name(kDays, wd) && c.lit(" ") && c.name(kMonths, mon) && c.lit(" ") && c.paddedDay(day) &&
                    c.lit(" ") && c.clock(h, m, s) && c.lit(" ") && c.digits(4, year) && c.s.empty())
    return assemble(year, mon, day, h, m, s);
  return std::nullopt;
}

}  // namespace vrd::net
