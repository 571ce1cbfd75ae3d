// Throughput of rule matching: 50 enabled rules of one account (mixed fields and operators, body
// conditions included) against synthetic messages, for several body sizes. Run:
//   bench_rules_match [messages]        (default 100000 messages per body size)
// Per-KiB time that stays flat from 4 KiB to 64 KiB shows that matching is linear in the text;
// the "repetitive" rows do the same for the worst case of substring search.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modules/rules/rule_matching.h"
#include "paired.h"

namespace {

using kalvo::records::MailRule;
using kalvo::records::RuleCondition;
using kalvo::records::RulePreviewMessage;

// A small deterministic generator, so every run measures the same texts.
struct Random {
  // The whole text sequence follows from this one value, so two generators started with the same
  // state produce identical texts.
  std::uint64_t state;
  std::uint32_t next() {
    // Unsigned arithmetic wraps modulo 2^64 by definition, and the generator relies on that wrap
    // as its modulus.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods (the lowest one simply
    // alternates), so only the upper 31 bits are handed out.
    return static_cast<std::uint32_t>(state >> 33);
  }
  // n must not be zero. The result lies in 0 to n - 1.
  std::size_t below(std::size_t n) { return next() % n; }
};

// Mixed case, accents and Greek letters give the normalisation more than plain ASCII to work on.
// The length of this array feeds the random draws, so adding or removing a word changes the
// generated texts.
const char* const kWords[] = {
    "Olá",     "relatório", "mensal",  "fatura", "pagamento", "reunião", "AÇÃO",     "prazo",
    "cliente", "Projeto",   "entrega", "semana", "contrato",  "São",     "Paulo",    "equipe",
    "anexo",   "revisão",   "PEDIDO",  "número", "orçamento", "atenção", "obrigado", "de",
    "a",       "o",         "para",    "com",    "não",       "em",      "que",      "é",
    "Ελλάδα",  "ΟΔΟΣ",      "Straße",  "über",   "naïve",     "café",    "2024",     "R$",
};

// The size counts UTF-8 bytes, not letters, and is a minimum: the loop stops after the word and
// gap that reach it.
std::string make_text(Random& random, std::size_t size) {
  std::string text;
  // The longest word takes 12 bytes and the longest gap 3, so a text ends at most 14 bytes past
  // the size and never outgrows this reservation.
  text.reserve(size + 16);
  while (text.size() < size) {
    text += kWords[random.below(std::size(kWords))];
    const std::size_t gap = random.below(20);
    // Sixteen draws in 20 give a single space. The other four give a line break, a double space, a
    // tab, or a full stop with a no-break space, so the text holds varied whitespace.
    text += gap == 0 ? "\n" : gap == 1 ? "  " : gap == 2 ? "\t" : gap == 3 ? ".\u00a0" : " ";
  }
  return text;
}

RuleCondition cond(std::string field, std::string op, std::string value) {
  RuleCondition c;
  c.field = std::move(field);
  c.operator_ = std::move(op);
  c.value = std::move(value);
  return c;
}

std::vector<MailRule> make_rules() {
  // Body values that never occur, so every body condition scans the whole body.
  const std::vector<std::vector<RuleCondition>> shapes = {
      {cond("from", "endsWithDomain", "@fornecedor.com.br")},
      {cond("body", "contains", "boleto vencido")},
      {cond("subject", "contains", "FATURA"), cond("body", "contains", "segunda via")},
      {cond("subjectOrBody", "contains", "cancelar assinatura")},
      {cond("to", "is", "financeiro@example.com")},
      {cond("toOrCc", "contains", "diretoria")},
      {cond("header", "contains", "list-unsubscribe")},
      {cond("body", "is", "ok")},
      {cond("body", "endsWithDomain", "example.org")},
      {cond("subject", "is", "relatório mensal"), cond("from", "contains", "ana")},
      {cond("onlyToMe", "", ""), cond("importance", "", "alta")},
      {cond("hasAttachments", "", "sim"), cond("body", "contains", "nota fiscal eletrônica")},
      {cond("category", "contains", "trabalho")},
      {cond("cc", "contains", "@parceiro.com")},
      {cond("body", "contains", "ΟΔΟΣ ΣΤΟ ΚΕΝΤΡΟ")},
      {cond("subjectOrBody", "equals", "promoção")},
      {cond("body", "contains", "Straße ÜBER alles")},
  };
  // The 17 shapes are dealt out in turn: the first 16 are used three times and the last one twice,
  // which makes 50.
  std::vector<MailRule> rules;
  for (int i = 0; i < 50; ++i) {
    MailRule rule;
    rule.id = "rule-" + std::to_string(i);
    rule.accountId = "acc-1";
    rule.name = "Regra " + std::to_string(i);
    rule.order = i;
    // Since 17 is not a multiple of 3, a repeated shape changes its mode: the third shape is "all"
    // at 2 and 19 but "any" at 36.
    rule.matchMode = i % 3 == 0 ? "any" : "all";
    rule.conditions = shapes[static_cast<std::size_t>(i) % shapes.size()];
    // This applies to 8 rules, 0 to 49 in steps of 7. Rule 21 is one whose own condition looks
    // only at the recipient, so the exception is what brings the body in.
    if (i % 7 == 0)
      rule.exceptions = {cond("body", "contains", "não responda")};
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::vector<RulePreviewMessage> make_messages(std::size_t count, std::size_t body_size) {
  // The fixed seed restarts for each pool, so equal arguments give equal messages.
  Random random{42};
  std::vector<RulePreviewMessage> messages;
  for (std::size_t i = 0; i < count; ++i) {
    RulePreviewMessage m;
    m.accountId = "acc-1";
    m.accountEmail = "me@example.com";
    m.fromAddr = "\"Remetente " + std::to_string(i) + "\" <pessoa" + std::to_string(i) +
                 "@empresa" + std::to_string(i % 9) + ".com.br>";
    m.toAddr = "Eu <me@example.com>, equipe@example.com";
    m.ccAddr = i % 2 ? "Chefe <chefe@example.com>" : "";
    m.subject = make_text(random, 60);
    m.body = make_text(random, body_size);
    // The headers repeat the sender, recipient and subject, so those fields must be filled in
    // first.
    m.rawHeaders = "From: " + m.fromAddr + "\r\nTo: " + m.toAddr + "\r\nSubject: " + m.subject +
                   "\r\nMessage-ID: <" + std::to_string(i) + "@empresa.com.br>\r\n";
    // The steps 4, 5 and 3 share no factor, so every combination of attachment, importance and
    // category occurs within 60 messages.
    m.hasAttachments = i % 4 == 0;
    m.isImportant = i % 5 == 0;
    if (i % 3 == 0)
      m.category = "Trabalho";
    messages.push_back(std::move(m));
  }
  return messages;
}

// The worst case for substring search: a body of one repeated letter, and body conditions that
// almost match everywhere.
std::vector<MailRule> make_repetitive_rules() {
  std::vector<MailRule> rules;
  for (int i = 0; i < 50; ++i) {
    MailRule rule;
    rule.id = "rule-" + std::to_string(i);
    rule.accountId = "acc-1";
    rule.name = "Regra " + std::to_string(i);
    // The needles run from 10 to 255 letters before the final "b". A naive search would compare
    // nearly the whole needle at each position before failing.
    rule.conditions = {cond("body", "contains", std::string(10 + 5 * i, 'a') + "b")};
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::vector<RulePreviewMessage> make_repetitive_messages(std::size_t count, std::size_t body_size) {
  std::vector<RulePreviewMessage> messages(count);
  for (auto& m : messages) {
    m.accountId = "acc-1";
    m.body = std::string(body_size, 'a');
  }
  return messages;
}

// The pool must hold at least one message and count must be above zero, because both are used as
// divisors.
void run(const char* label, const std::vector<RulePreviewMessage>& pool, std::size_t count,
         const std::vector<MailRule>& rules) {
  // The first body stands for the pool. Text bodies overshoot by a few bytes, which the whole
  // division by 1024 drops again; bodies under 1 KiB would make that divisor zero.
  const std::size_t body_size = pool.front().body.size();
  std::size_t matched = 0;
  const double seconds = kalvo::bench::time_s([&] {
    for (std::size_t i = 0; i < count; ++i)
      matched += kalvo::rules::collect_matching_rules(rules, pool[i % pool.size()]).size();
  });
  const double per_message_us = seconds * 1e6 / static_cast<double>(count);

  // The share of that spent normalising the body once per message.
  std::size_t normalized_bytes = 0;
  // This is a separate pass over the same messages, not subtracted from the matching time above.
  const double normalize_us =
      kalvo::bench::time_s([&] {
        for (std::size_t i = 0; i < count; ++i)
          normalized_bytes += kalvo::rules::normalize_match_text(pool[i % pool.size()].body).size();
      }) *
      1e6 / static_cast<double>(count);
  // For example, 100000 messages of 64 KiB in 5 s print as 20000 messages/s, 50 us/message and
  // 0.781 us/KiB. Printing both totals also keeps the measured work from being discarded as
  // unused.
  std::printf("%-10s %3zu KiB  %7zu messages  %7.3f s  %10.0f messages/s  %8.2f us/message  "
              "%6.3f us/KiB  (%zu matches); body normalisation %.2f us/message%s\n",
              label, body_size / 1024, count, seconds, static_cast<double>(count) / seconds,
              per_message_us, per_message_us / static_cast<double>(body_size / 1024), matched,
              normalize_us, normalized_bytes ? "" : "?");
}

} // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::vector<MailRule> rules = make_rules();
  std::printf("50 enabled rules, %zu with body conditions\n",
              static_cast<std::size_t>(
                  std::count_if(rules.begin(), rules.end(), kalvo::rules::has_body_condition)));
  // A pool of distinct messages, cycled, keeps memory bounded at the large body size.
  for (const std::size_t kib : {4, 16, 64})
    run("text", make_messages(256, kib * 1024), count, rules);
  const std::vector<MailRule> repetitive = make_repetitive_rules();
  // These slower searches run on a 200th of the messages, 501 by default; the added one keeps the
  // count above zero for small arguments.
  for (const std::size_t kib : {4, 64})
    run("repetitive", make_repetitive_messages(16, kib * 1024), count / 200 + 1, repetitive);
}
