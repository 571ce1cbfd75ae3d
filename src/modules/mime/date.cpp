#include "modules/mime/date.h"

#include "common/text.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kalvo::mime {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool all_of(std::string_view text, bool (*test)(char)) {
  if (text.empty())
    return false;
  for (char c : text)
    if (!test(c))
      return false;
  return true;
}

int number(std::string_view digits) {
  int value = 0;
  for (char c : digits)
    value = value * 10 + (c - '0');
  return value;
}

// Comments, nested and with quoted characters, become blanks; an unclosed one runs to the end.
std::string without_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth > 0 && c == '\\') {
      ++i;
    } else if (c == '(') {
      if (depth++ == 0)
        out.push_back(' ');
    } else if (depth > 0 && c == ')') {
      --depth;
    } else if (depth == 0) {
      out.push_back(c);
    }
  }
  return out;
}

// The index (1-based) of the name of which `word` is a prefix of at least three letters; 0 when
// none.
template <std::size_t N> int name_index(std::string_view word, const std::string_view (&names)[N]) {
  if (word.size() < 3 || !all_of(word, is_letter))
    return 0;
  const std::string lower = common::ascii_lowercase(word);
  for (std::size_t i = 0; i < N; ++i)
    if (names[i].starts_with(lower))
      return static_cast<int>(i) + 1;
  return 0;
}

constexpr std::string_view kMonths[] = {"january",   "february", "march",    "april",
                                        "may",       "june",     "july",     "august",
                                        "september", "october",  "november", "december"};
// The offset in minutes of an obsolete zone name. Military letters and unknown names carry no
// reliable meaning and read as UTC, like "-0000".
std::optional<int> named_zone(std::string_view word) {
  struct Zone {
    std::string_view name;
    int hours;
  };
  static constexpr Zone kZones[] = {{"ut", 0},   {"gmt", 0},  {"z", 0},    {"est", -5},
                                    {"edt", -4}, {"cst", -6}, {"cdt", -5}, {"mst", -7},
                                    {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
  const std::string lower = common::ascii_lowercase(word);
  for (const Zone& zone : kZones)
    if (zone.name == lower)
      return zone.hours * 60;
  if (lower.size() == 1 && is_letter(lower[0]) && lower != "j")
    return 0;
  return std::nullopt;
}

struct Fields {
  int day = 0;
  int month = 0;
  int year = -1;
  int year_digits = 0;
  int hour = -1;
  int minute = 0;
  int second = 0;
  std::optional<int> zone_minutes;
};

// "+hhmm" or "-hhmm". Another form names no offset, and the date counts as UTC as before.
void read_numeric_zone(std::string_view word, Fields& fields) {
  const std::string_view digits = word.substr(1);
  if (digits.size() != 4 || !all_of(digits, is_digit) || fields.zone_minutes)
    return;
  const int minutes = number(digits.substr(2));
  if (minutes > 59)
    return;
  const int offset = number(digits.substr(0, 2)) * 60 + minutes;
  fields.zone_minutes = word[0] == '-' ? -offset : offset;
}

// "h:mm" or "h:mm:ss", one or two digits each, optionally followed by its zone without a blank.
bool read_time(std::string_view word, Fields& fields) {
  if (fields.hour >= 0)
    return false;
  int values[3] = {0, 0, 0};
  int count = 0;
  std::size_t pos = 0;
  while (count < 3) {
    std::size_t end = pos;
    while (end < word.size() && is_digit(word[end]))
      ++end;
    if (end == pos || end - pos > 2)
      return false;
    values[count++] = number(word.substr(pos, end - pos));
    pos = end;
    if (pos == word.size() || word[pos] != ':')
      break;
    ++pos;
  }
  if (count < 2 || values[0] > 23 || values[1] > 59 || values[2] > 59)
    return false;
  fields.hour = values[0];
  fields.minute = values[1];
  fields.second = values[2];
  const std::string_view zone = word.substr(pos);
  if (zone.empty())
    return true;
  if (zone[0] == '+' || zone[0] == '-') {
    read_numeric_zone(zone, fields);
    return true;
  }
  // Letters glued to the time must name a zone: "10:30PM" is not a time this reads.
  std::optional<int> named = named_zone(zone);
  if (!named)
    return false;
  if (!fields.zone_minutes)
    fields.zone_minutes = named;
  return true;
}

bool read_year(std::string_view digits, Fields& fields) {
  if (fields.year >= 0 || digits.size() > 4)
    return false;
  fields.year = number(digits);
  fields.year_digits = static_cast<int>(digits.size());
  return true;
}

bool read_number(std::string_view digits, Fields& fields) {
  if (digits.size() <= 2 && fields.day == 0) {
    fields.day = number(digits);
    return fields.day > 0;
  }
  return read_year(digits, fields);
}

bool read_word(std::string_view word, Fields& fields);

// "1-Jul-2003" and "2003-07-01".
bool read_dashed_date(std::string_view word, Fields& fields) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dash = word.find('-', pos);
    pieces.push_back(word.substr(pos, dash - pos));
    if (dash == std::string_view::npos)
      break;
    pos = dash + 1;
  }
  if (pieces.size() != 3)
    return false;
  for (std::string_view piece : pieces)
    if (piece.empty())
      return false;
  if (pieces[0].size() == 4 && all_of(pieces[0], is_digit) && all_of(pieces[1], is_digit) &&
      pieces[1].size() <= 2 && fields.month == 0) {
    fields.month = number(pieces[1]);
    return read_year(pieces[0], fields) && read_number(pieces[2], fields);
  }
  for (std::string_view piece : pieces)
    if (!read_word(piece, fields))
      return false;
  return true;
}

// Precondition: `word` is not empty.
bool read_word(std::string_view word, Fields& fields) {
  if (word[0] == '+' || word[0] == '-') {
    read_numeric_zone(word, fields);
    return true;
  }
  if (word.find(':') != std::string_view::npos)
    return read_time(word, fields);
  if (all_of(word, is_digit))
    return read_number(word, fields);
  if (word.find('-') != std::string_view::npos)
    return read_dashed_date(word, fields);
  if (!all_of(word, is_letter))
    return false;
  if (int month = name_index(word, kMonths)) {
    if (fields.month != 0)
      return false;
    fields.month = month;
  } else if (std::optional<int> zone = named_zone(word); zone && !fields.zone_minutes) {
    fields.zone_minutes = zone;
  }
  // Weekdays and zone names of unknown meaning are passed over.
  return true;
}

bool is_leap(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

} // namespace

std::optional<common::SystemTime> parse_rfc2822_date(std::string_view text) {
  const std::string clean = without_comments(text);
  Fields fields;
  std::size_t pos = 0;
  while (pos < clean.size()) {
    std::size_t end = pos;
    while (end < clean.size() && clean[end] != ' ' && clean[end] != '\t' && clean[end] != '\r' &&
           clean[end] != '\n' && clean[end] != ',')
      ++end;
    if (end > pos && !read_word(std::string_view(clean).substr(pos, end - pos), fields))
      return std::nullopt;
    pos = end + 1;
  }
  // A date without a readable time names no instant: midnight would be a guess.
  if (fields.day == 0 || fields.month < 1 || fields.month > 12 || fields.year < 0 ||
      fields.hour < 0)
    return std::nullopt;
  std::int64_t year = fields.year;
  if (fields.year_digits == 2)
    year += year < 50 ? 2000 : 1900;
  else if (fields.year_digits == 3)
    year += 1900;
  if (fields.day > days_in_month(year, fields.month))
    return std::nullopt;
  const std::int64_t seconds = days_from_civil(year, fields.month, fields.day) * 86400 +
                               fields.hour * 3600 + fields.minute * 60 + fields.second -
                               std::int64_t{fields.zone_minutes.value_or(0)} * 60;
  // Times are held in nanoseconds since 1970: a date beyond their reach (1678 to 2261) cannot be
  // stored, and counts as unreadable.
  constexpr std::int64_t kReach =
      std::numeric_limits<common::SystemTime::rep>::max() / 1'000'000'000 - 1;
  if (seconds < -kReach || seconds > kReach)
    return std::nullopt;
  return common::SystemTime(std::chrono::seconds(seconds));
}

} // namespace kalvo::mime
