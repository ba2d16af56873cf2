// Go's duration syntax, which DSN users already write for their timeouts:
//   [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+   e.g. "300ms", "1.5h", "2h45m"; a bare "0" is zero.
#include "database/duration.hpp"

#include <cstdint>

#include "base/quote.hpp"

namespace database {

namespace {

// Adds up number and unit pairs as an unsigned count of nanoseconds and applies the sign at the
// end. The magnitude may reach 2^63, one more than a positive result can hold, so that the most
// negative value can still be read. The helpers cut what they consume from the front of the view,
// and ParseDuration compares sizes before and after to see whether digits were present.
constexpr std::uint64_t kLimit = std::uint64_t(1) << 63;

// Nanoseconds per unit; 0 marks an unknown unit, which the caller must rule out before dividing by
// it. Microseconds have two non-ASCII spellings, the micro sign and the Greek mu.
std::uint64_t unitValue(std::string_view unit) {
  static const std::pair<std::string_view, std::uint64_t> kUnits[] = {
      {"ns", 1},       {"us", 1000},      {"\u00b5s", 1000},  {"\u03bcs", 1000},
      {"ms", 1000000}, {"s", 1000000000}, {"m", 60000000000}, {"h", 3600000000000}};
  for (const auto& [name, value] : kUnits) {
    if (name == unit) return value;
  }
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes [0-9]*; false on overflow.
bool leadingInt(std::string_view& s, std::uint64_t* out) {
  std::uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Keeps the next step inside 64 bits: at most 922337203685477580 * 10 + 9, which the second
    // check then compares with the limit.
    if (x > kLimit / 10) return false;
    x = x * 10 + std::uint64_t(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  *out = x;
  return true;
}

// Consumes [0-9]* after the point; digits beyond precision are dropped.
void leadingFraction(std::string_view& s, std::uint64_t* value, double* scale) {
  std::uint64_t x = 0;
  double sc = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // After overflow the digits are still consumed, but value and scale stay frozen together, so
    // their ratio remains correct. ".25" gives value 25 and scale 100.
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t y = x * 10 + std::uint64_t(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    sc *= 10;
  }
  s.remove_prefix(i);
  *value = x;
  *scale = sc;
}

}  // namespace

base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string invalid = "time: invalid duration " + base::GoQuote(text);
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a single "0", with or without a sign, may lack a unit; "00" fails below.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return base::Fail(invalid);
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return base::Fail(invalid);
    std::uint64_t v = 0, f = 0;
    double scale = 1;
    const std::size_t before = s.size();
    if (!leadingInt(s, &v)) return base::Fail(invalid);
    const bool pre = before != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t at = s.size();
      leadingFraction(s, &f, &scale);
      post = at != s.size();
    }
    // One side of the point is enough: "1.h" and ".5h" pass, ".h" does not.
    if (!pre && !post) return base::Fail(invalid);
    // The unit runs to the next digit or point, so a space becomes part of it and "1h 30m" fails
    // on the unit "h ".
    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return base::Fail("time: missing unit in duration " + base::GoQuote(text));
    const std::string_view name = s.substr(0, i);
    s.remove_prefix(i);
    const std::uint64_t unit = unitValue(name);
    if (unit == 0) {
      return base::Fail("time: unknown unit " + base::GoQuote(name) + " in duration " +
                        base::GoQuote(text));
    }
    if (v > kLimit / unit) return base::Fail(invalid);
    v *= unit;
    if (f > 0) {
      // For "1.5h", f is 5 and scale 10: 5 * (3600000000000 / 10) adds 1800000000000. A remainder
      // below one nanosecond is cut off.
      v += std::uint64_t(double(f) * (double(unit) / scale));
      if (v > kLimit) return base::Fail(invalid);
    }
    total += v;
    if (total > kLimit) return base::Fail(invalid);
  }
  // Reaches -2^63 without forming its positive counterpart, which does not fit.
  if (negative) return std::chrono::nanoseconds(-std::int64_t(total - 1) - 1);
  if (total > kLimit - 1) return base::Fail(invalid);
  return std::chrono::nanoseconds(std::int64_t(total));
}

}  // namespace database
