/*
 * Resolves a command name in a table, parses its argument text as JSON and runs the entry's
 * serving step, either on the calling thread or as a pool job, then passes the outcome to the
 * reply callback. Both routes share the services and the page memory held in Impl. The name is
 * checked before the JSON, so an unknown command with malformed arguments gives false and no
 * reply.
 */
#include "lib/command_layer.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "common/thread_pool.h"
#include "lib/command_table.h"
#include "records/json/value.h"

namespace kalvo::lib {

struct CommandLayer::Impl {
  Impl(const AppServices& services, std::span<const CommandEntry> commands)
      : services(services), table(commands) {}
  const AppServices& services;
  // A view, not a copy: queued jobs keep pointers to its entries, so the table's storage must
  // outlive the layer.
  std::span<const CommandEntry> table;
  // Declared before the pool and so destroyed after it, because jobs run at shutdown still refer
  // to this memory.
  search::PageMemory search_pages;
  // The asynchronous commands' blocking work. A queued job owes its reply, so shutdown runs it.
  common::ThreadPool pool{64, common::ThreadPool::AtShutdown::run_queued};
};

CommandLayer::CommandLayer(const AppServices& services)
    : CommandLayer(services, command_entries()) {}
CommandLayer::CommandLayer(const AppServices& services, std::span<const CommandEntry> table)
    : impl_(std::make_unique<Impl>(services, table)) {}
CommandLayer::~CommandLayer() = default;

namespace {

CommandReply to_reply(Result<std::string> result) {
  if (result)
    return {true, std::move(result).value()};
  return {false, std::move(result).error()};
}

} // namespace

bool CommandLayer::wait_idle(std::chrono::milliseconds timeout) {
  return impl_->pool.wait_idle(timeout);
}

bool CommandLayer::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
  return impl_->pool.wait_idle_until(deadline);
}

bool CommandLayer::dispatch(std::string_view name, std::string_view args_json,
                            std::shared_ptr<AppHandle> app, ReplyFn reply) {
  const CommandEntry* entry = find_command(impl_->table, name);
  if (entry == nullptr)
    return false;

  auto payload = records::json::parse_value(args_json);
  if (!payload) {
    // Malformed JSON is answered here, on the calling thread, even when the command is an
    // asynchronous one.
    reply({false, std::move(payload).error()});
    return true;
  }

  if (!entry->async) {
    const CommandItem item{entry->name, *payload};
    CommandContext context{app, impl_->services, impl_->search_pages};
    CommandReply answer;
    try {
      answer = to_reply(entry->serve(item, context));
    } catch (const std::exception& e) {
      // A body that throws has a bug; the page still gets its one answer.
      answer = {false, e.what()};
    }
    reply(std::move(answer));
    return true;
  }

  // The task owns the request; the handler returns at once.
  impl_->pool.post([entry, &services = impl_->services, &pages = impl_->search_pages,
                    value = std::move(payload).value(), app = std::move(app),
                    reply = std::move(reply)]() mutable {
    const CommandItem item{entry->name, value};
    CommandContext context{app, services, pages};
    CommandReply answer;
    try {
      answer = to_reply(entry->serve(item, context));
    } catch (const std::exception& e) {
      answer = {false, fmt::format("{}{}", entry->join_failure_prefix, e.what())};
    } catch (...) {
      // An exception of another type must not leave the job, or the request would go unanswered.
      // With the prefix "x: " the body becomes "x: falha desconhecida".
      answer = {false, fmt::format("{}{}", entry->join_failure_prefix, "falha desconhecida")};
    }
    reply(std::move(answer));
  });
  return true;
}

} // namespace kalvo::lib
