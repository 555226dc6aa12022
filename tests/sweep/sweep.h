// What the sweep programs share: the command line, the status set, and the runner that sweeps one
// path. A path is a sequence of export calls; the runner runs it once counting the failable
// platform calls it makes (platform/sim.h, StartCallSweep), then once for each of those calls
// with that call failing (or each pair of them, in the long form), and after each failed run
// checks that a fresh open and the path again work. Everything runs on the sim backend's virtual
// clock, so that a run replays exactly (up to the order of calls made by the driver's own threads).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "passthru/j2534.h"
#include "platform/sim.h"
#include "test_support/hex.h"

namespace sweep {

// The statuses an export may answer: the J2534 set that the exported interface documents.
inline bool DocumentedStatus(uint32_t status) {
  for (const uint32_t known :
       {STATUS_NOERROR, ERR_NOT_SUPPORTED, ERR_INVALID_CHANNEL_ID, ERR_NULL_PARAMETER, ERR_FAILED,
        ERR_DEVICE_NOT_CONNECTED, ERR_TIMEOUT, ERR_INVALID_MSG, ERR_EXCEEDED_LIMIT,
        ERR_DEVICE_IN_USE, ERR_INVALID_IOCTL_ID, ERR_BUFFER_EMPTY, ERR_PIN_INVALID,
        ERR_CHANNEL_IN_USE, ERR_INVALID_FILTER_ID, ERR_INVALID_DEVICE_ID}) {
    if (status == known) return true;
  }
  return false;
}

using driver::test_support::Hex;

// One run of a path: each export's name and status, what the path read (texts, messages, the
// VCI's copy of a sent file), and the violations found.
struct Run {
  std::vector<std::string> trace;
  std::string outcome;
  std::vector<std::string> violations;
  bool all_succeeded = true;
  // In a run with a call failing: the outcome of the path while it failed, and whether every
  // export then reported success.
  struct {
    std::string outcome;
    bool all_succeeded = false;
  } failed_run;

  void Violation(const std::string& what) { violations.push_back(what); }
  // Notes an export's status and its virtual duration; checks both.
  void Status(const std::string& call, uint32_t status, uint64_t waited_ms, uint64_t bound_ms) {
    trace.push_back(call + " -> " + Hex(status) + " [" + std::to_string(waited_ms) + " ms]");
    if (!DocumentedStatus(status))
      Violation(call + " answered " + Hex(status) + ", not a J2534 status");
    if (waited_ms > bound_ms) {
      Violation(call + " returned after " + std::to_string(waited_ms) + " ms, beyond " +
                std::to_string(bound_ms) + " ms");
    }
    if (status != STATUS_NOERROR) all_succeeded = false;
  }
};

// Times `call` on the virtual clock and notes it in `run`; its status.
template <typename Call>
uint32_t Timed(Run& run, const std::string& name, uint64_t bound_ms, Call call) {
  const uint64_t start = platform::sim::Now();
  const uint32_t status = call();
  run.Status(name, status, platform::sim::Now() - start, bound_ms);
  return status;
}

// One family's main path as the sweep drives it. Each member runs in a fresh world.
struct Family {
  std::string name;
  // Everything before the swept calls (an open, a connect); must succeed in every run.
  std::function<void(Run&)> prelude;
  // The swept calls.
  std::function<void(Run&)> path;
  // After the swept calls, whatever they left: the close and the checks that come with it.
  std::function<void(Run&)> close;
};

// The world a family runs in: made fresh before each run, stopped after.
struct World {
  std::function<void()> start;
  std::function<void()> stop;
  // The local ports of the system's own sockets (StartCallSweep's socket_ports).
  std::vector<uint16_t> socket_ports = {};
  // The kinds of calls swept (StartCallSweep's kinds); empty: every kind.
  std::vector<platform::sim::FailableCall> kinds = {};
  // What the last world stopped shows beside a failing run's trace (what crossed the link).
  std::function<std::string()> detail = {};
};

struct Figures {
  uint64_t paths = 0;
  uint64_t runs = 0;
  uint64_t failures = 0;
};

// Sweeps `family` in `world`: the counting run, then each call failed in turn (with `pairs`, each
// pair of calls), each followed by the path again after a fresh open. Prints the calls swept and
// every violation with its run's trace; adds to `figures`.
inline void SweepFamily(const std::string& label, const World& world, const Family& family,
                        bool pairs, Figures& figures) {
  using platform::sim::FailableCall;
  // One run: the prelude, the path with the calls `fail` failing, the close; when a call failed,
  // the path again after a fresh open.
  const auto one_run = [&](const std::vector<uint32_t>& fail, std::vector<FailableCall>* counted) {
    Run run;
    world.start();
    family.prelude(run);
    if (!run.all_succeeded) run.Violation("the prelude failed");
    platform::sim::StartCallSweep(
        {.fail = fail, .socket_ports = world.socket_ports, .kinds = world.kinds});
    family.path(run);
    const std::vector<FailableCall> calls = platform::sim::EndCallSweep();
    if (counted != nullptr) *counted = calls;
    family.close(run);
    if (!fail.empty()) {
      std::string names;
      for (const uint32_t n : fail) {
        names += (names.empty() ? "" : ", ") + std::to_string(n) + " (" +
                 (n <= calls.size() ? platform::sim::CallName(calls[n - 1]) : "not reached") + ")";
      }
      run.trace.insert(run.trace.begin(), "failing call " + names);
      run.failed_run = {run.outcome, run.all_succeeded};
      run.outcome.clear();
      run.all_succeeded = true;
      run.trace.push_back("-- again after a fresh open");
      family.prelude(run);
      family.path(run);
      if (!run.all_succeeded) run.Violation("after the failed run, the path does not work again");
      family.close(run);
    }
    world.stop();
    return run;
  };

  ++figures.paths;
  std::vector<FailableCall> calls;
  const Run clean = one_run({}, &calls);
  ++figures.runs;
  std::map<std::string, int> kinds;
  for (const FailableCall call : calls) ++kinds[platform::sim::CallName(call)];
  std::string breakdown;
  for (const auto& [name, count] : kinds) {
    breakdown += (breakdown.empty() ? "" : ", ") + std::to_string(count) + " " + name;
  }
  std::printf("%s %s: %zu calls swept (%s)\n", label.c_str(), family.name.c_str(), calls.size(),
              breakdown.c_str());
  std::vector<std::string> clean_violations = clean.violations;
  if (!clean.all_succeeded) clean_violations.push_back("the path fails without a fault");
  const auto report = [&](const Run& run, const std::string& what) {
    ++figures.failures;
    std::printf("  FAULT %s %s, %s:\n", label.c_str(), family.name.c_str(), what.c_str());
    for (const std::string& v : run.violations) std::printf("    violation: %s\n", v.c_str());
    for (const std::string& line : run.trace) std::printf("    %s\n", line.c_str());
    if (world.detail) std::printf("%s\n", world.detail().c_str());
    std::fflush(stdout);
  };
  if (!clean_violations.empty()) {
    Run shown = clean;
    shown.violations = clean_violations;
    report(shown, "clean run");
    return;
  }
  const auto check = [&](const std::vector<uint32_t>& fail) {
    Run run = one_run(fail, nullptr);
    ++figures.runs;
    // Success is reported only for what was done: a failed run whose every export succeeded
    // gave what the clean run gave, and so does the path run again.
    if (run.failed_run.all_succeeded && run.failed_run.outcome != clean.outcome) {
      run.Violation("success reported, but the outcome was \"" + run.failed_run.outcome +
                    "\", the clean run's \"" + clean.outcome + "\"");
    }
    if (run.outcome != clean.outcome) {
      run.Violation("again, the outcome was \"" + run.outcome + "\", the clean run's \"" +
                    clean.outcome + "\"");
    }
    if (!run.violations.empty()) {
      std::string what = "failing call";
      for (const uint32_t n : fail) what += " " + std::to_string(n);
      report(run, what);
    }
  };
  const auto n = static_cast<uint32_t>(calls.size());
  for (uint32_t first = 1; first <= n; ++first) {
    if (!pairs) {
      check({first});
      continue;
    }
    for (uint32_t second = first + 1; second <= n; ++second) check({first, second});
  }
}

// The command line of a sweep program: `--pairs` fails each pair of calls instead of each call;
// other arguments name the transports and families to sweep (of a kind none is named: all).
struct Options {
  bool pairs = false;
  std::vector<std::string> names;

  // Whether every name is one of `kinds`' names.
  bool Valid(
      std::initializer_list<std::reference_wrapper<const std::vector<std::string>>> kinds) const {
    for (const std::string& name : names) {
      bool known = false;
      for (const auto& kind : kinds) known = known || Named(kind.get(), name);
      if (!known) return false;
    }
    return true;
  }
  bool Valid(const std::vector<std::string>& a, const std::vector<std::string>& b) const {
    return Valid({std::cref(a), std::cref(b)});
  }
  // Whether `name`, one of `kind`, is to be swept: named, or none of its kind named.
  bool Wants(const std::vector<std::string>& kind, const std::string& name) const {
    bool any_of_kind = false;
    for (const std::string& n : names) any_of_kind = any_of_kind || Named(kind, n);
    return !any_of_kind || Named(names, name);
  }

 private:
  static bool Named(const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& n : list) {
      if (n == name) return true;
    }
    return false;
  }
};

inline Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pairs") == 0) {
      options.pairs = true;
    } else {
      options.names.emplace_back(argv[i]);
    }
  }
  return options;
}

// The last line: paths swept, runs, faults, and the time taken; the exit status.
inline int Finish(const char* program, const Figures& figures,
                  std::chrono::steady_clock::time_point started) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s: %llu paths, %llu runs, %llu with a fault; %.1f s\n", program,
              static_cast<unsigned long long>(figures.paths),
              static_cast<unsigned long long>(figures.runs),
              static_cast<unsigned long long>(figures.failures), seconds);
  return figures.failures == 0 ? 0 : 1;
}

}  // namespace sweep
