#include "modules/rules/rule_order.h"

#include <algorithm>

namespace kalvo::rules {
namespace {

// std::string compares through char_traits<char>, which orders bytes as unsigned values.
template <class T> bool order_then_id_less(const T& a, const T& b) {
  if (a.order != b.order)
    return a.order < b.order;
  return a.id < b.id;
}

} // namespace

void sort_rules_by_order(std::vector<records::MailRule>& rules) {
  std::stable_sort(rules.begin(), rules.end(), order_then_id_less<records::MailRule>);
}

void sort_actions_by_order(std::vector<records::RuleAction>& actions) {
  std::stable_sort(actions.begin(), actions.end(), order_then_id_less<records::RuleAction>);
}

} // namespace kalvo::rules
