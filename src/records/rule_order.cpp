#include "records/rule_order.h"

#include <algorithm>

namespace kalvo::records {
namespace {

// std::string compares through char_traits<char>, which orders bytes as unsigned values, the way
// SQLite's BINARY collation does.
template <class T> bool order_then_id_less(const T& a, const T& b) {
  if (a.order != b.order)
    return a.order < b.order;
  return a.id < b.id;
}

} // namespace

void sort_rules_by_order(std::vector<MailRule>& rules) {
  std::stable_sort(rules.begin(), rules.end(), order_then_id_less<MailRule>);
}

void sort_actions_by_order(std::vector<RuleAction>& actions) {
  std::stable_sort(actions.begin(), actions.end(), order_then_id_less<RuleAction>);
}

} // namespace kalvo::records
