// The application window against a bare WebKitGTK window (bench_bare_window: one small page
// from a custom scheme, same size), both on one Xvfb of their own:
// - start to first screen painted: from the program's start until the window has drawn its page's
//   first screen (the shell once start-up has answered; the bare page at once), rendered and handed
//   over by the web process; and, beside it, until the page said that screen was in its document
//   (its title, window_ready.h), which comes before the rendering;
// - idle memory: the proportional set size (PSS, /proc/PID/smaps_rollup) summed over the whole
//   process tree, the web and network processes included, once it has settled after ready.
//
//   bench_window [pairs=8] [screen=mail|welcome] [program=bench_window_app]
//
// `program` is the subject: this build's bench_window_app, or another build's, to compare two
// builds of the program through the same base. "mail" starts the program with one enabled account
// whose server is nowhere (its first screen is the mail view over an empty cache); "welcome" starts
// it with no account (the setup card). Every run starts on the data folder of the run before, as a
// user's second start does; one run of each side first is not counted. The sides alternate in each
// pair; the verdict is on the paired ratios. Goals, in the exit status (2 when missed): first
// screen painted and PSS each at most 1.1 times the bare window's, at the median.

#include "paired.h"
#include "webdriver.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kalvo::bench::Spread;
using kalvo::bench::spread_of;
using kalvo::desktop_test::ChildProcess;
using Clock = std::chrono::steady_clock;

struct Memory {
  long pss_kb = 0;
  long rss_kb = 0;
  int processes = 0;
};

// The pids of `root` and of every process below it.
std::vector<int> process_tree(int root) {
  std::multimap<int, int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    // pid (comm) state ppid ...: the name may hold spaces and parentheses, the last ")" ends it.
    const auto end = line.rfind(')');
    if (end == std::string::npos)
      continue;
    std::istringstream rest(line.substr(end + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    children.emplace(ppid, std::stoi(name));
  }
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it)
      tree.push_back(it->second);
  }
  return tree;
}

Memory tree_memory(int root) {
  Memory memory;
  for (int pid : process_tree(root)) {
    std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string key;
    long value = 0;
    std::string unit;
    bool counted = false;
    while (rollup >> key) {
      if (key == "Pss:" || key == "Rss:") {
        rollup >> value >> unit;
        (key == "Pss:" ? memory.pss_kb : memory.rss_kb) += value;
        counted = true;
      } else {
        rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      }
    }
    memory.processes += counted ? 1 : 0;
  }
  return memory;
}

struct Run {
  double ready_ms = 0;   // the page says its first screen is in the document
  double painted_ms = 0; // the window has drawn that screen
  Memory idle;
};

struct Side {
  std::string name;
  std::string program;
  std::map<std::string, std::string> env;
  fs::path log;
};

[[noreturn]] void fail_run(const Side& side, const std::string& why) {
  fmt::print(stderr, "{}: {} (its output: {})\n", side.name, why, side.log.string());
  std::exit(1);
}

Run run_once(const Side& side) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    fail_run(side, "no pipe");
  Run run;
  const auto started = Clock::now();
  std::optional<ChildProcess> child;
  child.emplace(std::vector<std::string>{side.program, std::to_string(fds[1])}, side.env, side.log,
                fds[1]);
  close(fds[1]);
  // Two lines, "ready <ns>" then "painted <ns>", in the machine's monotonic clock.
  const long long started_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
  std::string received;
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while (received.find("painted ") == std::string::npos || received.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
    pollfd ready{fds[0], POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) != 1)
      fail_run(side, "the page was not ready and painted within 60 s");
    char chunk[128];
    const ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got <= 0)
      fail_run(side, "the program ended before its page was painted");
    received.append(chunk, static_cast<std::size_t>(got));
  }
  auto at = [&](const char* key) {
    const auto where = received.find(key);
    if (where == std::string::npos)
      fail_run(side, fmt::format("no \"{}\" in its report", key));
    const long long ns = std::atoll(received.c_str() + where + std::strlen(key));
    return static_cast<double>(ns - started_ns) / 1e6;
  };
  run.ready_ms = at("ready ");
  run.painted_ms = at("painted ");
  close(fds[0]);

  // Idle: the tree's PSS has moved by less than 1% over the last second (five samples), or 20 s
  // have passed. Page ready comes before the last decodes and collections settle.
  std::vector<Memory> samples;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (true) {
    samples.push_back(tree_memory(child->pid()));
    if (samples.size() >= 5) {
      const auto last = samples.end() - 5;
      const auto [low, high] =
          std::minmax_element(last, samples.end(),
                              [](const Memory& a, const Memory& b) { return a.pss_kb < b.pss_kb; });
      if (high->pss_kb - low->pss_kb <= high->pss_kb / 100)
        break;
    }
    if (Clock::now() > deadline)
      break;
    poll(nullptr, 0, 250);
  }
  run.idle = samples.back();

  // Ending the child ends its whole process group, the web processes too; the next run starts
  // only once every one of them is gone.
  const int group = child->pid();
  child.reset();
  const auto gone_by = Clock::now() + std::chrono::seconds(20);
  while (kill(-group, 0) == 0 || errno != ESRCH) {
    if (Clock::now() > gone_by)
      fail_run(side, "its processes outlived it");
    poll(nullptr, 0, 20);
  }
  return run;
}

void report(const char* what, const std::vector<double>& subject, const std::vector<double>& base,
            const std::vector<double>& ratios, const char* unit) {
  fmt::print("{:<34} {:>10.1f} {} {:>10.1f} {}   {}\n", what, kalvo::bench::median_of(subject),
             unit, kalvo::bench::median_of(base), unit, kalvo::bench::describe(spread_of(ratios)));
}

} // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 8;
  const std::string screen = argc > 2 ? argv[2] : "mail";
  const std::string program = argc > 3 ? argv[3] : BENCH_WINDOW_APP;
  if (pairs < 1 || (screen != "mail" && screen != "welcome")) {
    fmt::print(stderr, "usage: {} [pairs=8] [screen=mail|welcome] [program]\n", argv[0]);
    return 2;
  }
  kalvo::desktop_test::TempDir root;
  kalvo::desktop_test::VirtualDisplay display(root.path() / "xvfb.log");
  if (display.name().empty()) {
    fmt::print(stderr, "Xvfb did not start: {}\n", (root.path() / "xvfb.log").string());
    return 1;
  }
  auto side = [&](const char* name, const std::string& path) {
    const fs::path folder = root.path() / name;
    return Side{name, path, kalvo::desktop_test::desktop_environment(folder, display.name()),
                root.path() / fmt::format("{}.log", name)};
  };
  Side subject = side("kalvo", program);
  Side base = side("bare", BENCH_BARE_WINDOW);
  if (screen == "mail")
    kalvo::desktop_test::write_one_account_config(root.path() / "kalvo", KALVO_DEFAULT_CONFIG,
                                                  kalvo::desktop_test::free_port());

  run_once(subject);
  run_once(base);
  std::vector<double> ready[2], painted[2], pss[2], rss[2], ready_ratio, painted_ratio, pss_ratio,
      rss_ratio;
  int pair = 0;
  for (const auto& [s, b] : kalvo::bench::alternate_pairs<Run>(
           pairs, [&] { return run_once(subject); }, [&] { return run_once(base); })) {
    ready[0].push_back(s.ready_ms);
    ready[1].push_back(b.ready_ms);
    painted[0].push_back(s.painted_ms);
    painted[1].push_back(b.painted_ms);
    painted_ratio.push_back(s.painted_ms / b.painted_ms);
    pss[0].push_back(s.idle.pss_kb / 1024.0);
    pss[1].push_back(b.idle.pss_kb / 1024.0);
    rss[0].push_back(s.idle.rss_kb / 1024.0);
    rss[1].push_back(b.idle.rss_kb / 1024.0);
    ready_ratio.push_back(s.ready_ms / b.ready_ms);
    pss_ratio.push_back(static_cast<double>(s.idle.pss_kb) / b.idle.pss_kb);
    rss_ratio.push_back(static_cast<double>(s.idle.rss_kb) / b.idle.rss_kb);
    fmt::print(
        "pair {}: painted {:.0f} / {:.0f} ms (ready {:.0f} / {:.0f}), PSS {:.1f} / {:.1f} MiB "
        "({} / {} processes)\n",
        ++pair, s.painted_ms, b.painted_ms, s.ready_ms, b.ready_ms, s.idle.pss_kb / 1024.0,
        b.idle.pss_kb / 1024.0, s.idle.processes, b.idle.processes);
  }

  fmt::print("\nscreen: {}, {} pairs (medians; ratio min / median / max)\n", screen, pairs);
  fmt::print("{:<34} {:>13} {:>13}   {}\n", "", "window", "bare", "ratio");
  report("start to first screen painted", painted[0], painted[1], painted_ratio, "ms ");
  report("start to page ready", ready[0], ready[1], ready_ratio, "ms ");
  report("idle PSS of the process tree", pss[0], pss[1], pss_ratio, "MiB");
  report("idle RSS of the process tree", rss[0], rss[1], rss_ratio, "MiB");
  const double painted_median = spread_of(painted_ratio).median;
  const double pss_median = spread_of(pss_ratio).median;
  const bool met = painted_median <= 1.1 && pss_median <= 1.1;
  fmt::print("goals: first screen painted <= 1.1 ({}), PSS <= 1.1 ({})\n",
             painted_median <= 1.1 ? "met" : "missed", pss_median <= 1.1 ? "met" : "missed");
  return met ? 0 : 2;
}
