#pragma once

// Synthetic synchronised mail for the database benchmarks: messages of one inbox with random
// bodies, received one minute apart, with 0 to 2 attachments each. The same seed gives the same
// messages.

#include <chrono>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/time.h"
#include "modules/db/message_store.h"

namespace kalvo::bench {

class SyntheticMail {
public:
  // `letters`: the alphabet of the random texts. `edit_body`: a last change to each body (the
  // search benchmark plants its words there).
  explicit SyntheticMail(std::string letters, std::size_t body_size,
                         std::function<void(std::size_t index, std::string& body)> edit_body = {})
      : letters_(std::move(letters)), body_size_(body_size), edit_body_(std::move(edit_body)) {}

  db::CachedMessageWithAttachments next() {
    const std::size_t i = index_++;
    db::CachedMessageWithAttachments item;
    records::CachedMessage& m = item.message;
    m.id = fmt::format("bench-account:inbox:{}", i + 1);
    m.accountId = "bench-account";
    m.folder = "inbox";
    m.fromAddr = fmt::format("Remetente {} <sender{}@example.com>", i % 97, i % 97);
    m.toAddr = "Eu <me@example.com>";
    m.ccAddr = i % 4 == 0 ? "copia@example.com" : "";
    m.subject = "Assunto " + text(40);
    std::string body = text(body_size_);
    if (edit_body_)
      edit_body_(i, body);
    m.body = std::move(body);
    m.bodyPreview = m.body->substr(0, 160);
    m.rawHeaders = "Subject: " + m.subject + "\r\nFrom: " + m.fromAddr + "\r\nTo: " + m.toAddr +
                   "\r\nMessage-ID: <" + std::to_string(i) + "@example.com>\r\n";
    m.receivedAt = common::format_rfc3339_utc(
        common::SystemTime(std::chrono::seconds(1767225600 + 60 * static_cast<long long>(i))));
    m.isRead = i % 3 == 0;
    const std::size_t attachments = i % 3;
    m.hasAttachments = attachments > 0;
    for (std::size_t a = 0; a < attachments; ++a) {
      records::CachedAttachment attachment;
      attachment.id = fmt::format("{}::imap-part:{}", m.id, a + 2);
      attachment.messageId = m.id;
      attachment.fileName = fmt::format("anexo-{}.pdf", a + 1);
      attachment.mimeType = "application/pdf";
      attachment.sizeBytes = 10000 + random_() % 1000000;
      item.attachments.push_back(std::move(attachment));
    }
    return item;
  }

private:
  std::string text(std::size_t size) {
    std::string out(size, ' ');
    for (char& c : out)
      c = letters_[random_() % letters_.size()];
    return out;
  }

  const std::string letters_;
  const std::size_t body_size_;
  const std::function<void(std::size_t, std::string&)> edit_body_;
  std::mt19937_64 random_{20260110};
  std::size_t index_ = 0;
};

} // namespace kalvo::bench
