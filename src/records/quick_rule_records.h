#pragma once

// The request of `create_quick_rule` and the remote folder a rule targets. Every field of both is
// required; the content is checked by the command after reading.

#include <string>

#include "records/record.h"

namespace kalvo::records {

// A remote folder as the interface chose it; `create_quick_rule` and `save_mail_rules` check it
// against the server's own listing.
struct RuleDestination {
  std::string accountId;
  std::string provider;
  std::string remoteId;
  std::string displayName;
  std::string type;
  std::string fullPath;
  friend bool operator==(const RuleDestination&, const RuleDestination&) = default;
};

struct CreateQuickRuleRequest {
  std::string accountId;
  std::string sender;
  std::string ruleName;
  RuleDestination destination;
  std::string idempotencyKey;
  friend bool operator==(const CreateQuickRuleRequest&, const CreateQuickRuleRequest&) = default;
};

template <> struct Record<RuleDestination> {
  static constexpr std::string_view name = "RuleDestination";
  static constexpr auto fields = Fields{
      required("accountId", &RuleDestination::accountId),
      required("provider", &RuleDestination::provider),
      required("remoteId", &RuleDestination::remoteId),
      required("displayName", &RuleDestination::displayName),
      required("type", &RuleDestination::type),
      required("fullPath", &RuleDestination::fullPath),
  };
};

template <> struct Record<CreateQuickRuleRequest> {
  static constexpr std::string_view name = "CreateQuickRuleRequest";
  static constexpr auto fields = Fields{
      required("accountId", &CreateQuickRuleRequest::accountId),
      required("sender", &CreateQuickRuleRequest::sender),
      required("ruleName", &CreateQuickRuleRequest::ruleName),
      required("destination", &CreateQuickRuleRequest::destination),
      required("idempotencyKey", &CreateQuickRuleRequest::idempotencyKey),
  };
};

// read_rule_destination, read_rule_destination_object, read_rule_destination_array,
// read_rule_destination_value, read_list_of_rule_destination, read_list_of_rule_destination_value,
// match_rule_destination_field, write_rule_destination, write_rule_destination_pretty
KALVO_RECORD_FUNCTIONS(rule_destination, RuleDestination);

// read_create_quick_rule_request, read_create_quick_rule_request_object,
// read_create_quick_rule_request_array, read_create_quick_rule_request_value,
// read_list_of_create_quick_rule_request, read_list_of_create_quick_rule_request_value,
// match_create_quick_rule_request_field, write_create_quick_rule_request,
// write_create_quick_rule_request_pretty
KALVO_RECORD_FUNCTIONS(create_quick_rule_request, CreateQuickRuleRequest);

} // namespace kalvo::records
