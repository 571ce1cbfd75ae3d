/*
 * Checks the new-message announcement through a sink that either stores each event with its
 * payload or throws. One test compares the exact JSON sent; the other passes no sink, then a
 * throwing one, and relies on simply getting past both calls.
 */
#include "modules/notifications/new_message_event.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kalvo::notifications {
namespace {

struct PayloadSink : EventSink {
  std::vector<std::pair<std::string, std::string>> events;
  bool throw_on_emit = false;
  void emit_event(std::string_view event, std::string payload_json) override {
    // Throws before anything is stored, so a failed delivery leaves the list empty.
    if (throw_on_emit)
      throw std::runtime_error("the page is gone");
    events.emplace_back(std::string(event), std::move(payload_json));
  }
  void show_main_window() override {}
};

// Sets five fields and leaves the rest at their defaults, which the expected JSON shows as empty
// texts, nulls and false. The subject has quotes to be escaped and a "ç" that stays as it is.
records::CachedMessage sample_message() {
  records::CachedMessage message;
  message.id = "acc:inbox:7";
  message.accountId = "acc";
  message.folder = "inbox";
  message.subject = "Fatura \"março\"";
  message.receivedAt = "2024-03-01T10:00:00+00:00";
  return message;
}

TEST(EmitNewMessageEvent, SendsTheCompactMessageUnderTheEventName) {
  PayloadSink sink;
  emit_new_message_event(&sink, sample_message());
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "mail-sync-new-message");
  EXPECT_EQ(sink.events[0].second,
            R"({"id":"acc:inbox:7","accountId":"acc","folder":"inbox","fromAddr":"","toAddr":"",)"
            R"("ccAddr":"","subject":"Fatura \"março\"","bodyPreview":"","body":null,)"
            R"("rawHeaders":"","receivedAt":"2024-03-01T10:00:00+00:00","isRead":false,)"
            R"("isImportant":false,"category":null,"hasAttachments":false})");
}

// The emitter is noexcept, so an exception it let out would end the whole test program through
// std::terminate instead of failing one check.
TEST(EmitNewMessageEvent, WithoutASinkOrWithAFailingOneNothingReachesTheCaller) {
  emit_new_message_event(nullptr, sample_message());
  PayloadSink failing;
  failing.throw_on_emit = true;
  emit_new_message_event(&failing, sample_message());
  EXPECT_TRUE(failing.events.empty());
}

} // namespace
} // namespace kalvo::notifications
