// The browser tests' host: the real command layer over a temporary data folder, speaking one JSON
// object per line on standard input and output. It opens no socket; the browser fixture relays
// the page's assets, commands and events through it.
//
// Requests carry an "id" and get exactly one answer with the same id; pushed events carry
// "event" and no id:
//   {"op":"asset","path":P}             -> status, contentType, csp, bodyBase64
//   {"op":"bridgeScript"}               -> script: the desktop layer's page-world bridge
//   {"op":"invoke","command":C,"args":A} -> ok, body (A and a successful body are JSON texts)
//   {"op":"failNext","command":C,"text":T}  the next call of C is answered with the error T
//   {"op":"signIn","consent":B}          the browser completes Google sign-ins from now on
//   {"op":"emit","event":E,"payload":P}  pushes the event as a command would
//   {"op":"seedMessage","message":M,"attachments":L}  stores a CachedMessage and its rows
//   {"op":"seedMessages","messages":L}  stores a list of CachedMessages in one batch
//   {"op":"commandLog"}                 -> calls: the commands called so far with their arguments
//   {"op":"windowOps"}                  -> ops: the window operations asked for so far
//   {"op":"launches"}                   -> installers: the installers the updater started
//   {"op":"installerCannotRun"}         the launcher stands for Linux from now on: it starts
//   nothing
//   {"op":"holdNext","command":C}        the next call of C waits until released
//   {"op":"holdAnswerNext","command":C}  the next call of C runs, its answer waits until released
//   {"op":"release","command":C}         the held call of C runs now, the held answer goes out
//   {"op":"heldAnswers"}                -> commands: those whose answers are held, come and waiting
//   {"op":"holdAfterEvent","event":E}    the command that next emits E waits, once E is out,
//                                        until released
//   {"op":"releaseEvent","event":E}      that command goes on
// The command log stays in memory and goes only to the fixture that asks for it: arguments carry
// passwords, so it is never written anywhere else.

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/thread_pool.h"
#include "lib/command_layer.h"
#include "lib/run.h"
#include "modules/db/message_store.h"
#include "modules/net/base64.h"
#include "modules/settings/data_folder.h"
#include "platform/app_context.h"
#include "platform/asset_store.h"
#include "platform/page_scripts.h"
#include "platform/ui_assets.h"
#include "records/mail_results.h"
#include "tests/testhost/testhost_services.h"

namespace kalvo::testhost {
namespace {

using nlohmann::json;

// Standard output is the protocol: one line per message, whole lines only.
class Output {
public:
  void send(const json& message) {
    const std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

private:
  std::mutex mutex_;
};

// What the tests may look at after the fact, and the failures they have asked for.
class Hooks {
public:
  void record_call(const std::string& command, const std::string& args) {
    std::lock_guard lock(mutex_);
    calls_.push_back(json{{"command", command}, {"args", args}});
  }
  json calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void record_window_op(std::string op) {
    std::lock_guard lock(mutex_);
    window_ops_.push_back(std::move(op));
  }
  json window_ops() const {
    std::lock_guard lock(mutex_);
    return window_ops_;
  }
  void fail_next(const std::string& command, std::string text) {
    std::lock_guard lock(mutex_);
    failures_[command] = std::move(text);
  }
  // The error the next call of `command` is answered with, once.
  std::optional<std::string> take_failure(const std::string& command) {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(command);
    if (found == failures_.end())
      return std::nullopt;
    std::string text = std::move(found->second);
    failures_.erase(found);
    return text;
  }

private:
  mutable std::mutex mutex_;
  json calls_ = json::array();
  std::vector<std::string> window_ops_;
  std::map<std::string, std::string> failures_;
};

// Answers kept back until the test lets them go, so that a test can have one command's answer
// reach the page after another's. Shared with the replies, which may come after the host is gone.
class AnswerHolds {
public:
  void hold_next(const std::string& command) {
    std::lock_guard lock(mutex_);
    holds_[command] = Hold{};
  }
  // Whether this call of `command` is the one whose answer is held.
  bool catch_call(const std::string& command) {
    std::lock_guard lock(mutex_);
    auto hold = holds_.find(command);
    if (hold == holds_.end() || hold->second.caught)
      return false;
    hold->second.caught = true;
    return true;
  }
  // The answer of a call caught by catch_call: kept, or sent when the hold was already released.
  void answer(const std::string& command, std::function<void()> send) {
    {
      std::lock_guard lock(mutex_);
      auto hold = holds_.find(command);
      if (hold != holds_.end() && !hold->second.released) {
        hold->second.answer = std::move(send);
        return;
      }
      if (hold != holds_.end())
        holds_.erase(hold);
    }
    send();
  }
  // Sends the held answer of `command`; one not come yet goes out when it comes; a hold that
  // caught no call is dropped.
  void release(const std::string& command) {
    std::function<void()> send;
    {
      std::lock_guard lock(mutex_);
      auto hold = holds_.find(command);
      if (hold == holds_.end())
        return;
      if (hold->second.caught && !hold->second.answer) {
        hold->second.released = true;
        return;
      }
      send = std::move(hold->second.answer);
      holds_.erase(hold);
    }
    if (send)
      send();
  }
  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [command, hold] : holds_)
      names.push_back(command);
    return names;
  }
  std::vector<std::string> waiting() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [command, hold] : holds_)
      if (hold.answer)
        names.push_back(command);
    return names;
  }

private:
  struct Hold {
    bool caught = false;
    bool released = false;
    std::function<void()> answer;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Hold> holds_;
};

// Stops the command that emits an event, once the event is out, until the test lets it go: the
// page has what the command told it so far, and the command does nothing more meanwhile.
class EventHolds {
public:
  void hold_after_next(const std::string& event) {
    std::lock_guard lock(mutex_);
    holds_[event] = std::make_shared<Hold>();
  }
  // Called by the emitter once `event` is out: waits there when the event is held.
  void after_sent(const std::string& event) {
    std::unique_lock lock(mutex_);
    auto found = holds_.find(event);
    if (found == holds_.end() || found->second->caught)
      return;
    const std::shared_ptr<Hold> hold = found->second;
    hold->caught = true;
    released_.wait(lock, [&] { return hold->released; });
    if (auto still = holds_.find(event); still != holds_.end() && still->second == hold)
      holds_.erase(still);
  }
  // Lets the stopped emitter go on, or drops a hold that stopped none.
  void release(const std::string& event) {
    std::lock_guard lock(mutex_);
    auto found = holds_.find(event);
    if (found == holds_.end())
      return;
    if (!found->second->caught) {
      holds_.erase(found);
      return;
    }
    found->second->released = true;
    released_.notify_all();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [event, hold] : holds_)
      names.push_back(event);
    return names;
  }

private:
  struct Hold {
    bool caught = false;
    bool released = false;
  };
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, std::shared_ptr<Hold>> holds_;
};

// The commands' view of the page: events go out as protocol lines, window operations are kept.
class HostAppHandle final : public lib::AppHandle {
public:
  HostAppHandle(Output& out, Hooks& hooks) : out_(out), hooks_(hooks) {}
  void emit_event(std::string_view event, std::string payload_json) override {
    push_event(event, std::move(payload_json));
    holds_.after_sent(std::string(event));
  }
  // An event the test pushes itself, never held.
  void push_event(std::string_view event, std::string payload_json) {
    out_.send(json{{"event", std::string(event)}, {"payload", std::move(payload_json)}});
  }
  void show_main_window() override { hooks_.record_window_op("show_main_window"); }
  EventHolds& holds() { return holds_; }

private:
  Output& out_;
  Hooks& hooks_;
  EventHolds holds_;
};

std::string text_member(const json& message, const char* key) {
  auto found = message.find(key);
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

class Host {
public:
  Host(HostServices& system, Output& out)
      : system_(system), services_(system.services()), out_(out), commands_(services_),
        assets_(platform::embedded_ui_assets()),
        csp_(platform::build_app_context(platform::embedded_ui_assets()).content_security_policy),
        app_(std::make_shared<HostAppHandle>(out_, hooks_)) {}

  void serve(const json& request) {
    const json id = request.value("id", json());
    const std::string op = text_member(request, "op");
    if (op == "invoke")
      return invoke(id, text_member(request, "command"), text_member(request, "args"));
    json answer;
    if (op == "asset") {
      const std::string path = text_member(request, "path");
      auto response = platform::answer_asset_request(assets_, path.c_str(), csp_);
      if (!response.problem.empty())
        std::fprintf(stderr, "kalvo_testhost: %s\n", response.problem.c_str());
      answer = {{"status", response.status},
                {"contentType", response.content_type},
                {"csp", response.content_security_policy},
                {"bodyBase64", net::base64_encode(response.body)}};
    } else if (op == "bridgeScript") {
      answer = {{"script", std::string(platform::kPageBridgeScript)}};
    } else if (op == "failNext") {
      hooks_.fail_next(text_member(request, "command"), text_member(request, "text"));
    } else if (op == "signIn") {
      system_.answer_sign_in(request.value("consent", false));
    } else if (op == "emit") {
      app_->push_event(text_member(request, "event"), text_member(request, "payload"));
    } else if (op == "seedMessage") {
      answer = seed(text_member(request, "message"), text_member(request, "attachments"));
    } else if (op == "seedMessages") {
      answer = seed_many(text_member(request, "messages"));
    } else if (op == "commandLog") {
      answer = {{"calls", hooks_.calls()}};
    } else if (op == "windowOps") {
      answer = {{"ops", hooks_.window_ops()}};
    } else if (op == "launches") {
      answer = {{"installers", system_.launches()}};
    } else if (op == "installerCannotRun") {
      system_.installer_cannot_run();
    } else if (op == "holdNext") {
      std::lock_guard lock(held_mutex_);
      held_[text_member(request, "command")] = nullptr;
    } else if (op == "holdAnswerNext") {
      answer_holds_->hold_next(text_member(request, "command"));
    } else if (op == "release") {
      release(text_member(request, "command"));
    } else if (op == "heldAnswers") {
      answer = {{"commands", answer_holds_->waiting()}};
    } else if (op == "holdAfterEvent") {
      app_->holds().hold_after_next(text_member(request, "event"));
    } else if (op == "releaseEvent") {
      app_->holds().release(text_member(request, "event"));
    } else {
      answer = {{"error", "unknown op " + op}};
    }
    answer["id"] = id;
    out_.send(answer);
  }

  // Before the process ends: held calls run, then the commands still running answer first.
  void drain() {
    std::vector<std::string> commands;
    {
      std::lock_guard lock(held_mutex_);
      for (const auto& [command, work] : held_)
        commands.push_back(command);
    }
    for (const auto& command : answer_holds_->commands())
      commands.push_back(command);
    for (const auto& command : commands)
      release(command);
    for (const auto& event : app_->holds().events())
      app_->holds().release(event);
    workers_.wait_idle(std::chrono::seconds(30));
    commands_.wait_idle(std::chrono::seconds(30));
  }

private:
  void invoke(const json& id, const std::string& command, const std::string& args) {
    hooks_.record_call(command, args);
    // Holds the output itself, which outlives the host: an asynchronous command answers from the
    // command layer's own thread.
    auto reply = [&out = out_, id, holds = answer_holds_,
                  held = answer_holds_->catch_call(command) ? command : std::string()](
                     bool ok, std::string body) {
      auto send = [&out, id, ok, body = std::move(body)] {
        out.send(json{{"id", id}, {"ok", ok}, {"body", body}});
      };
      if (held.empty())
        return send();
      holds->answer(held, std::move(send));
    };
    if (auto failure = hooks_.take_failure(command))
      return reply(false, std::move(*failure));
    // As in the window: each request on a worker, so a command that waits never holds up the
    // others, and an asynchronous one answers later from its own thread.
    std::function<void()> work = [this, command, args = args.empty() ? std::string("{}") : args,
                                  reply] {
      const bool known = commands_.dispatch(command, args, app_, [reply](lib::CommandReply answer) {
        reply(answer.ok, std::move(answer.body));
      });
      if (!known)
        reply(false, "Command " + command + " not found");
    };
    {
      std::lock_guard lock(held_mutex_);
      auto held = held_.find(command);
      if (held != held_.end() && !held->second) {
        held->second = std::move(work);
        return;
      }
    }
    workers_.post(std::move(work));
  }

  // Runs the held call of `command` and sends its held answer, or drops holds that caught none.
  void release(const std::string& command) {
    answer_holds_->release(command);
    std::function<void()> work;
    {
      std::lock_guard lock(held_mutex_);
      auto held = held_.find(command);
      if (held == held_.end())
        return;
      work = std::move(held->second);
      held_.erase(held);
    }
    if (work)
      workers_.post(std::move(work));
  }

  json seed(const std::string& message_json, const std::string& attachments_json) {
    auto message = records::read_whole_text<records::CachedMessage>(message_json);
    if (!message)
      return {{"error", message.error()}};
    std::vector<records::CachedAttachment> attachments;
    if (!attachments_json.empty()) {
      auto read =
          records::read_whole_text<std::vector<records::CachedAttachment>>(attachments_json);
      if (!read)
        return {{"error", read.error()}};
      attachments = std::move(*read);
    }
    const std::string db =
        settings::resolve_cache_database_path(services_.settings.environment).string();
    auto stored = db::store_synced_messages(
        db, {db::CachedMessageWithAttachments{std::move(*message), std::move(attachments)}});
    if (!stored)
      return {{"error", stored.error()}};
    return json::object();
  }

  json seed_many(const std::string& messages_json) {
    auto messages = records::read_whole_text<std::vector<records::CachedMessage>>(messages_json);
    if (!messages)
      return {{"error", messages.error()}};
    std::vector<db::CachedMessageWithAttachments> rows;
    rows.reserve(messages->size());
    for (auto& message : *messages)
      rows.push_back(db::CachedMessageWithAttachments{std::move(message), {}});
    const std::string db =
        settings::resolve_cache_database_path(services_.settings.environment).string();
    if (auto stored = db::store_synced_messages(db, rows); !stored)
      return {{"error", stored.error()}};
    return json::object();
  }

  HostServices& system_;
  const lib::AppServices& services_;
  Output& out_;
  Hooks hooks_;
  lib::CommandLayer commands_;
  platform::AssetStore assets_;
  std::string csp_;
  std::shared_ptr<HostAppHandle> app_;
  // A command whose next call is held (empty until it comes), with that call's work.
  std::mutex held_mutex_;
  std::map<std::string, std::function<void()>> held_;
  std::shared_ptr<AnswerHolds> answer_holds_ = std::make_shared<AnswerHolds>();
  common::ThreadPool workers_{8, common::ThreadPool::AtShutdown::run_queued};
};

int run(int argc, char** argv) {
  HostOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--ca")
      options.ca_file = argv[i + 1];
    else if (flag == "--google")
      options.google_base = argv[i + 1];
  }
  if (options.ca_file.empty() || options.google_base.empty()) {
    std::fprintf(stderr, "usage: kalvo_testhost --ca CA_FILE --google http://127.0.0.1:PORT\n");
    return 2;
  }
  Output out;
  HostServices system(options);
  const auto& services = system.services();
  // The window's setup hook, as start-up runs it.
  if (auto prepared = lib::setup_app(lib::app_storage(services)); !prepared) {
    out.send(json{{"ready", false}, {"error", prepared.error()}});
    return 1;
  }
  Host host(system, out);
  out.send(json{{"ready", true}});
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty())
      continue;
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      out.send(json{{"error", "unreadable request"}});
      continue;
    }
    host.serve(request);
  }
  host.drain();
  return 0;
}

} // namespace
} // namespace kalvo::testhost

int main(int argc, char** argv) {
  return kalvo::testhost::run(argc, argv);
}
