/*
 * Turns JSON text into a Value tree by recursive descent over one shared TextReader, then looks up
 * and describes the result. The text overload drives the reader overload, which picks a branch
 * from the first byte and calls itself for elements and members. Errors stay in the reader; `out`
 * is assigned only after its value was read whole, so a failure leaves it unchanged.
 */
#include "records/json/value.h"

#include <algorithm>

#include "records/json/describe.h"

namespace kalvo::records::json {

const Value* Value::find(std::string_view key) const {
  if (!is_object())
    return nullptr;
  const Object& members = as_object();
  // Binary search: it relies on the key order make_object sets up, so an Object built elsewhere
  // must be sorted too.
  const auto it = std::lower_bound(members.begin(), members.end(), key,
                                   [](const Member& m, std::string_view k) { return m.first < k; });
  return it != members.end() && it->first == key ? &it->second : nullptr;
}

std::string Value::describe() const {
  if (is_null())
    return "null";
  if (is_bool())
    return describe_bool(as_bool());
  if (is_string())
    return describe_string(as_string());
  if (is_array())
    return "sequence";
  if (is_object())
    return "map";
  const Number& n = as_number();
  switch (n.kind) {
  case Number::Kind::unsigned_integer:
    return describe_unsigned(n.u);
  case Number::Kind::negative_integer:
    return describe_signed(n.i);
  case Number::Kind::floating_point:
    break;
  }
  return describe_float(n.f);
}

namespace {

// Sorts the members by key and keeps the last of each repeated key.
Object make_object(std::vector<Member> members) {
  // Stability keeps equal keys in text order, so the last one read wins below: b:1, a:2, b:3 sorts
  // to a:2, b:1, b:3 and ends as a:2, b:3.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  Object out;
  out.reserve(members.size());
  for (auto& m : members) {
    if (!out.empty() && out.back().first == m.first)
      out.back().second = std::move(m.second);
    else
      out.push_back(std::move(m));
  }
  return out;
}

} // namespace

bool parse_value(TextReader& r, Value& out) {
  const int c = r.skip_whitespace();
  switch (c) {
  case -1:
    return r.fail_at_peek("EOF while parsing a value");
  case 'n':
    r.eat();
    if (!r.parse_ident("ull"))
      return false;
    out = Value();
    return true;
  case 't':
    r.eat();
    if (!r.parse_ident("rue"))
      return false;
    out = Value(true);
    return true;
  case 'f':
    r.eat();
    if (!r.parse_ident("alse"))
      return false;
    out = Value(false);
    return true;
  case '"': {
    r.eat();
    std::string text;
    if (!r.parse_string(text))
      return false;
    out = Value(std::move(text));
    return true;
  }
  case '[': {
    // Must precede eat(), because the depth error counts the peeked bracket in its column. The
    // 128th open level fails.
    if (!r.enter_nesting())
      return false;
    r.eat();
    Array items;
    bool first = true;
    bool ok = true;
    while (true) {
      const int next = r.next_element(first);
      if (next < 0) {
        ok = false;
        break;
      }
      if (next == 0)
        break;
      Value item;
      if (!parse_value(r, item)) {
        ok = false;
        break;
      }
      items.push_back(std::move(item));
    }
    r.leave_nesting();
    // Runs after a failure too, so an unpositioned error can take its position here; failed()
    // below also catches an error from this call.
    r.end_array();
    if (!ok || r.failed())
      return false;
    out = Value(std::move(items));
    return true;
  }
  case '{': {
    if (!r.enter_nesting())
      return false;
    r.eat();
    std::vector<Member> members;
    bool first = true;
    bool ok = true;
    while (true) {
      std::string_view key;
      const int next = r.next_key(first, key);
      if (next < 0) {
        ok = false;
        break;
      }
      if (next == 0)
        break;
      // The key view may lie in the reader's scratch, which reading the member's value can
      // overwrite, so it is copied first.
      std::string owned(key);
      Value item;
      if (!r.parse_colon() || !parse_value(r, item)) {
        ok = false;
        break;
      }
      members.emplace_back(std::move(owned), std::move(item));
    }
    r.leave_nesting();
    r.end_object();
    if (!ok || r.failed())
      return false;
    out = Value(make_object(std::move(members)));
    return true;
  }
  default:
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!r.parse_number(n))
        return false;
      out = Value(n);
      return true;
    }
    return r.fail_at_peek("expected value");
  }
}

Result<Value> parse_value(std::string_view text) {
  TextReader reader(text);
  Value value;
  // Trailing text is checked only after a successful parse; either failure leaves its message in
  // the reader.
  if (!parse_value(reader, value) || !reader.finish_text())
    return fail(reader.take_error());
  return value;
}

} // namespace kalvo::records::json
