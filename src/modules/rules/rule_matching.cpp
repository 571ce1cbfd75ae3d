#include "modules/rules/rule_matching.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/text.h"
#include "common/unicode_case.h"
#include "records/rule_order.h"

namespace kalvo::rules {
namespace {

using records::MailRule;
using records::RuleCondition;
using records::RulePreviewMessage;

constexpr std::string_view kAddressEdges = "<>\"' ";

bool is_ascii_space(unsigned char b) {
  return b == ' ' || (b >= 0x09 && b <= 0x0D);
}

// Decodes one non-ASCII character; two-byte sequences, the common case in Latin, Greek and
// Cyrillic text, without a call.
inline char32_t decode_char(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead >= 0xC2 && lead <= 0xDF && pos + 1 < text.size()) {
    const auto second = static_cast<unsigned char>(text[pos + 1]);
    if ((second & 0xC0) == 0x80) {
      pos += 2;
      return static_cast<char32_t>(((lead & 0x1F) << 6) | (second & 0x3F));
    }
  }
  return common::decode_utf8(text, pos);
}

inline bool is_whitespace(char32_t c) {
  return c < 0x800 ? (c == 0x85 || c == 0xA0) : common::is_unicode_whitespace(c);
}

std::string_view trim_chars(std::string_view text, std::string_view chars) {
  const std::size_t begin = text.find_first_not_of(chars);
  if (begin == std::string_view::npos)
    return {};
  const std::size_t end = text.find_last_not_of(chars);
  return text.substr(begin, end - begin + 1);
}

std::string_view without_leading_at_signs(std::string_view text) {
  const std::size_t begin = text.find_first_not_of('@');
  return begin == std::string_view::npos ? std::string_view{} : text.substr(begin);
}

// glibc's memmem stays linear in the text on any input (long needles go to the two-way
// algorithm); a naive search takes text times needle steps on repetitive text.
bool contains(std::string_view text, std::string_view needle) {
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

bool is_equality(const std::string& op) {
  return op == "is" || op == "equals";
}

bool text_operator_holds(std::string_view text, const RuleCondition& condition) {
  const std::string value = normalize_match_text(condition.value);
  if (value.empty())
    return false;
  if (is_equality(condition.operator_))
    return text == value;
  if (condition.operator_ == "endsWithDomain")
    return text.ends_with(without_leading_at_signs(value));
  return contains(text, value);
}

bool address_operator_holds(const std::vector<std::string>& addresses,
                            const RuleCondition& condition) {
  if (addresses.empty())
    return false;
  const std::string value = normalize_address_value(condition.value);
  if (value.empty())
    return false;
  if (is_equality(condition.operator_))
    return std::ranges::any_of(addresses, [&](const std::string& a) { return a == value; });
  if (condition.operator_ == "endsWithDomain") {
    const std::string_view domain = without_leading_at_signs(value);
    return std::ranges::any_of(addresses, [&](const std::string& a) {
      return a.size() > domain.size() && a.ends_with(domain) &&
             a[a.size() - domain.size() - 1] == '@';
    });
  }
  return std::ranges::any_of(addresses, [&](const std::string& a) { return contains(a, value); });
}

template <std::size_t N>
bool flag_value(const std::string& value, const std::array<std::string_view, N>& yes) {
  const std::string normalized = normalize_match_text(value);
  return std::ranges::find(yes, normalized) != yes.end();
}

constexpr std::array<std::string_view, 4> kImportanceYes = {"sim", "true", "alta", "important"};
constexpr std::array<std::string_view, 4> kAttachmentsYes = {"1", "sim", "yes", "true"};

} // namespace

std::string normalize_address_value(std::string_view value) {
  return common::unicode_lowercase(trim_chars(common::trim(value), kAddressEdges));
}

const std::string& RuleMatchContext::subject() {
  if (!subject_)
    subject_ = normalize_match_text(message_.subject);
  return *subject_;
}

const std::string& RuleMatchContext::body() {
  if (!body_)
    body_ = normalize_match_text(message_.body);
  return *body_;
}

const std::string& RuleMatchContext::headers() {
  if (!headers_)
    headers_ = normalize_match_text(message_.rawHeaders);
  return *headers_;
}

const std::string& RuleMatchContext::category() {
  if (!category_)
    category_ = normalize_match_text(message_.category.value_or(std::string{}));
  return *category_;
}

const std::vector<std::string>& RuleMatchContext::from() {
  if (!from_)
    from_ = split_address_list(message_.fromAddr);
  return *from_;
}

const std::vector<std::string>& RuleMatchContext::to() {
  if (!to_)
    to_ = split_address_list(message_.toAddr);
  return *to_;
}

const std::vector<std::string>& RuleMatchContext::cc() {
  if (!cc_)
    cc_ = split_address_list(message_.ccAddr);
  return *cc_;
}

// To and Cc together name exactly one address, the account's own. Splitting To and Cc apart
// gives the same list as splitting them joined by a comma.
bool RuleMatchContext::only_to_me() {
  if (!only_to_me_) {
    const std::string own = normalize_address_value(message_.accountEmail);
    const auto& to_list = to();
    const auto& cc_list = cc();
    only_to_me_ = !own.empty() && to_list.size() + cc_list.size() == 1 &&
                  (to_list.empty() ? cc_list.front() : to_list.front()) == own;
  }
  return *only_to_me_;
}

bool evaluate_rule_condition(const RuleCondition& condition, RuleMatchContext& message) {
  const std::string& field = condition.field;
  if (field == "from")
    return address_operator_holds(message.from(), condition);
  if (field == "to")
    return address_operator_holds(message.to(), condition);
  if (field == "cc")
    return address_operator_holds(message.cc(), condition);
  if (field == "toOrCc")
    return address_operator_holds(message.to(), condition) ||
           address_operator_holds(message.cc(), condition);
  if (field == "subject")
    return text_operator_holds(message.subject(), condition);
  if (field == "body")
    return text_operator_holds(message.body(), condition);
  if (field == "subjectOrBody")
    return text_operator_holds(message.subject(), condition) ||
           text_operator_holds(message.body(), condition);
  if (field == "header")
    return text_operator_holds(message.headers(), condition);
  if (field == "category")
    return text_operator_holds(message.category(), condition);
  if (field == "onlyToMe")
    return message.only_to_me();
  if (field == "importance")
    return message.message().isImportant == flag_value(condition.value, kImportanceYes);
  if (field == "hasAttachments")
    return message.message().hasAttachments == flag_value(condition.value, kAttachmentsYes);
  return false;
}

bool evaluate_rule_condition(const RuleCondition& condition, const RulePreviewMessage& message) {
  RuleMatchContext context(message);
  return evaluate_rule_condition(condition, context);
}

bool evaluate_rule_match(const MailRule& rule, RuleMatchContext& message) {
  if (!rule.enabled || rule.conditions.empty())
    return false;
  const std::string& account = message.message().accountId;
  if (!rule.accountId.empty() && !account.empty() && rule.accountId != account)
    return false;
  const auto holds = [&](const RuleCondition& c) { return evaluate_rule_condition(c, message); };
  const bool passed = common::ascii_iequals(rule.matchMode, "any")
                          ? std::ranges::any_of(rule.conditions, holds)
                          : std::ranges::all_of(rule.conditions, holds);
  return passed && std::ranges::none_of(rule.exceptions, holds);
}

bool evaluate_rule_match(const MailRule& rule, const RulePreviewMessage& message) {
  RuleMatchContext context(message);
  return evaluate_rule_match(rule, context);
}

bool evaluate_text_operator(std::string_view text, const RuleCondition& condition) {
  return text_operator_holds(normalize_match_text(text), condition);
}

bool evaluate_address_operator(std::string_view header, const RuleCondition& condition) {
  return address_operator_holds(split_address_list(header), condition);
}

namespace {

constexpr std::uint64_t kBytes01 = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Lower-cases up to eight bytes of plain ASCII text (letters, digits, punctuation, single
// spaces) at once, which is most of a message body, and returns how many it took: those before
// the first byte that the byte-wise path must see (other white space, a control or non-ASCII
// byte, a second space in a row, or a space where the output already ends in one).
// `suppress_space` tells whether a space at in[0] would be dropped. Writes eight bytes to out
// whatever it returns; the caller keeps only the first ones.
std::size_t lowercase_plain_prefix(const char* in, char* out, bool suppress_space) {
  if constexpr (std::endian::native != std::endian::little)
    return 0;
  std::uint64_t x;
  std::memcpy(&x, in, sizeof x);
  // Each test is exact for the bytes below the lowest byte it flags, which is all that counts:
  // a carry or borrow runs only towards the higher bytes.
  const std::uint64_t non_ascii = x & kHighBits;
  const std::uint64_t control = (x - 0x20 * kBytes01) & ~x & kHighBits;
  const std::uint64_t y = x ^ (0x20 * kBytes01);
  const std::uint64_t spaces = ~(((y & ~kHighBits) + ~kHighBits) | y | ~kHighBits);
  const std::uint64_t stop =
      non_ascii | control | ((spaces << 8) & spaces) | (suppress_space ? spaces & 0x80 : 0);
  // High bit of (b + 0x80 - 'A') is set for b >= 'A', of (b + 0x80 - 'Z' - 1) for b > 'Z'.
  const std::uint64_t upper =
      ((x + (0x80 - 'A') * kBytes01) ^ (x + (0x80 - 'Z' - 1) * kBytes01)) & kHighBits;
  x |= upper >> 2;
  std::memcpy(out, &x, sizeof x);
  return stop ? static_cast<std::size_t>(std::countr_zero(stop)) / 8 : sizeof x;
}

// The bytes of `x` equal to `c`, flagged in their high bits; exact for every byte.
std::uint64_t bytes_equal(std::uint64_t x, unsigned char c) {
  const std::uint64_t y = x ^ (c * kBytes01);
  return ~(((y & ~kHighBits) + ~kHighBits) | y | ~kHighBits);
}

// Copies up to eight bytes of text that markup removal keeps as they are, and returns how many:
// those before the first byte the byte-wise path must see (non-ASCII, a control, "<", ">", or a
// space not followed within the eight bytes by another kept byte). in[0] must be such a kept
// byte other than a space. Writes eight bytes to out whatever it returns.
std::size_t kept_markup_prefix(const char* in, char* out) {
  if constexpr (std::endian::native != std::endian::little) {
    *out = *in;
    return 1;
  }
  std::uint64_t x;
  std::memcpy(&x, in, sizeof x);
  std::memcpy(out, &x, sizeof x);
  // As above, each test is exact below the lowest byte it flags.
  const std::uint64_t special = (x & kHighBits) | ((x - 0x20 * kBytes01) & ~x & kHighBits) |
                                bytes_equal(x, '<') | bytes_equal(x, '>');
  const std::uint64_t spaces = bytes_equal(x, ' ');
  // A space stays only when the next byte is kept too; the last byte's follower is unknown.
  const std::uint64_t stop =
      special | (spaces & (((special | spaces) >> 8) | (std::uint64_t{0x80} << 56)));
  return stop ? static_cast<std::size_t>(std::countr_zero(stop)) / 8 : sizeof x;
}

} // namespace

// One pass that collapses white space and lower-cases as it copies into a buffer sized once. A
// white space run is written as one space unless the output is empty or already ends in a
// space, and a final space is dropped at the end. Collapsing first and lower-casing the result
// would give the same text: white space is neither cased nor case-ignorable, so it bounds the
// context of a final sigma either way.
std::string normalize_match_text(std::string_view text) {
  std::string out(common::max_lowercase_size(text.size()), '\0');
  char* const begin = out.data();
  char* w = begin;
  const auto suppress_space = [&] { return w == begin || w[-1] == ' '; };
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Eight bytes read and written here fit: the output never outgrows max_lowercase_size of
    // the input read so far, so eight more bytes of input leave room for eight of output.
    if (text.size() - pos >= 8) {
      if (const std::size_t plain =
              lowercase_plain_prefix(text.data() + pos, w, suppress_space())) {
        pos += plain;
        w += plain;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (is_ascii_space(byte)) {
        if (!suppress_space())
          *w++ = ' ';
      } else {
        *w++ = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      }
      ++pos;
      continue;
    }
    std::size_t next = pos;
    const char32_t c = decode_char(text, next);
    if (is_whitespace(c)) {
      if (!suppress_space())
        *w++ = ' ';
    } else {
      w = common::write_lowercase_char(w, text, pos, next, c);
    }
    pos = next;
  }
  if (w != begin && w[-1] == ' ')
    --w;
  out.resize(static_cast<std::size_t>(w - begin));
  return out;
}

std::vector<std::string> split_address_list(std::string_view text) {
  std::vector<std::string> addresses;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find_first_of(",;", begin);
    const std::string_view piece =
        text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (auto address = normalize_address_entry(piece))
      addresses.push_back(std::move(*address));
    if (end == std::string_view::npos)
      break;
    begin = end + 1;
  }
  return addresses;
}

std::optional<std::string> normalize_address_entry(std::string_view entry) {
  std::string_view text = common::trim(entry);
  if (const std::size_t open = text.rfind('<'); open != std::string_view::npos) {
    if (const std::size_t close = text.find('>', open + 1); close != std::string_view::npos)
      text = text.substr(open + 1, close - open - 1);
  }
  text = trim_chars(text, "\"'<> \t");
  text = common::trim(text);
  text = trim_chars(text, kAddressEdges);
  // Lower-casing neither makes nor removes an at sign, so test before copying.
  if (text.find('@') == std::string_view::npos)
    return std::nullopt;
  return common::unicode_lowercase(text);
}

std::string strip_body_markup(std::string_view text) {
  std::string out;
  strip_body_markup(text, out);
  return out;
}

void strip_body_markup(std::string_view text, std::string& out) {
  // Never longer than the text: each blank written stands for at least one byte taken away, so
  // the output so far never passes the input read, and eight bytes written at the output fit
  // wherever eight remain to be read.
  out.resize(text.size());
  char* const begin = out.data();
  char* w = begin;
  bool gap = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte > ' ' && byte < 0x80 && byte != '<' && byte != '>') {
      if (gap) {
        *w++ = ' ';
        gap = false;
      }
      if (text.size() - pos >= 8) {
        const std::size_t kept = kept_markup_prefix(text.data() + pos, w);
        pos += kept;
        w += kept;
      } else {
        *w++ = text[pos++];
      }
      continue;
    }
    if (byte == '<') {
      const std::size_t close = text.find('>', pos + 1);
      if (close == std::string_view::npos)
        break; // an unclosed tag takes the rest of the text with it
      gap = w != begin;
      pos = close + 1;
    } else if (byte < 0x80 && (byte == '>' || is_ascii_space(byte))) {
      gap = w != begin;
      ++pos;
    } else if (byte < 0x80) { // a control character, kept
      if (gap) {
        *w++ = ' ';
        gap = false;
      }
      *w++ = text[pos++];
    } else {
      std::size_t next = pos;
      if (is_whitespace(decode_char(text, next))) {
        gap = w != begin;
      } else {
        if (gap) {
          *w++ = ' ';
          gap = false;
        }
        w = std::copy(text.data() + pos, text.data() + next, w);
      }
      pos = next;
    }
  }
  out.resize(static_cast<std::size_t>(w - begin));
}

RulePreviewSource rule_preview_source(const records::CachedMessage& message) {
  const auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  return {.fromAddr = message.fromAddr,
          .toAddr = message.toAddr,
          .ccAddr = message.ccAddr,
          .subject = message.subject,
          .bodyPreview = message.bodyPreview,
          .body = view(message.body),
          .rawHeaders = message.rawHeaders,
          .hasAttachments = message.hasAttachments,
          .isImportant = message.isImportant,
          .category = view(message.category)};
}

records::RulePreviewMessage build_rule_preview_message(const records::MailAccount& account,
                                                       const records::CachedMessage& message,
                                                       PreviewBody body) {
  records::RulePreviewMessage preview;
  assign_rule_preview_message(preview, account, rule_preview_source(message), body);
  return preview;
}

void assign_rule_preview_message(records::RulePreviewMessage& out,
                                 const records::MailAccount& account,
                                 const RulePreviewSource& message, PreviewBody body) {
  out.accountId = account.id;
  out.accountEmail = account.email;
  out.fromAddr = message.fromAddr;
  out.toAddr = message.toAddr;
  out.ccAddr = message.ccAddr;
  out.subject = message.subject;
  if (body == PreviewBody::stripped)
    strip_body_markup(message.body ? *message.body : message.bodyPreview, out.body);
  else
    out.body.clear();
  out.rawHeaders = message.rawHeaders;
  out.hasAttachments = message.hasAttachments;
  out.isImportant = message.isImportant;
  if (message.category && out.category)
    out.category->assign(*message.category);
  else if (message.category)
    out.category.emplace(*message.category);
  else
    out.category.reset();
}

bool has_body_condition(const MailRule& rule) {
  const auto tests_body = [](const RuleCondition& c) {
    return c.field == "body" || c.field == "subjectOrBody";
  };
  return std::ranges::any_of(rule.conditions, tests_body) ||
         std::ranges::any_of(rule.exceptions, tests_body);
}

bool has_body_rule_for_account(const std::vector<MailRule>& rules, std::string_view account_id) {
  return std::ranges::any_of(rules, [&](const MailRule& rule) {
    return rule.enabled && !rule.accountId.empty() && rule.accountId == account_id &&
           has_body_condition(rule);
  });
}

std::vector<const MailRule*> collect_matching_rules(const std::vector<MailRule>& rules,
                                                    const RulePreviewMessage& message) {
  RuleMatchContext context(message);
  std::vector<const MailRule*> matching;
  for (const MailRule& rule : rules)
    if (evaluate_rule_match(rule, context))
      matching.push_back(&rule);
  return matching;
}

std::vector<records::RulePreviewMatch> apply_rules_preview(const RulePreviewMessage& message,
                                                           const std::vector<MailRule>& rules) {
  std::vector<records::RulePreviewMatch> matches;
  for (const MailRule* rule : collect_matching_rules(rules, message)) {
    records::RulePreviewMatch match{rule->id, rule->name, rule->actions};
    records::sort_actions_by_order(match.actions);
    matches.push_back(std::move(match));
  }
  return matches;
}

} // namespace kalvo::rules
