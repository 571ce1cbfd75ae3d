#pragma once

// Starting a helper program and reading what it prints. The modules see only these interfaces;
// the composition root hands in the POSIX runner (`posix_process_runner.h`), which finds
// programs over the search path it was built with.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kalvo::platform {

// How a process ended: its exit status, or the signal that ended it.
struct ProcessExit {
  bool signalled = false;
  // The exit status, or the number of the signal.
  int code = 0;
  friend bool operator==(const ProcessExit&, const ProcessExit&) = default;
};

// What an ended process printed. Its standard error is read and discarded.
struct ProcessOutput {
  // At most the cap the process was started with.
  std::string standard_output;
  // It printed more than the cap; the rest was read and discarded.
  bool exceeded_cap = false;
};

// A started process. Destroying it before it was reaped ends its process group and reaps it,
// so no process outlives its owner and no zombie is left.
class RunningProcess {
public:
  virtual ~RunningProcess() = default;
  // Whether it has ended, without waiting; once it has, the same answer on every later call.
  virtual Result<std::optional<ProcessExit>> try_wait() = 0;
  // Reads both output pipes for `duration`, so that the process never blocks on a full pipe.
  virtual void drain(std::chrono::milliseconds duration) = 0;
  // Ends its whole process group, so that nothing it started keeps the pipes open, and waits
  // for it.
  virtual void kill_and_wait() = 0;
  // Once `try_wait` has seen the end: the output, with what its pipes still hold.
  virtual Result<ProcessOutput> collect() = 0;
};

class ProcessRunner {
public:
  virtual ~ProcessRunner() = default;
  // Starts the program named `program` (a name, never a path) with `arguments` and no shell:
  // standard input on the null device, standard output and standard error on pipes, no other
  // descriptor inherited, in a process group of its own. The error text is the program's name and
  // the system's reason, as "powershell: No such file or directory".
  virtual Result<std::unique_ptr<RunningProcess>> start(std::string_view program,
                                                        const std::vector<std::string>& arguments,
                                                        std::size_t output_cap) const = 0;
};

} // namespace kalvo::platform
