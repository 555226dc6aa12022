// What the campaign programs share: the seed's random numbers, the session's trace and checks, and
// the runner that takes the command line (--seed N, or --seeds COUNT [--first N]), runs the
// sessions and prints the figures. Everything a session does comes from its seed; the runner's
// wall clock only measures the rate.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_support/hex.h"

namespace sim_campaign {

// splitmix64: small, fast, and the same numbers on every platform and standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [low, high].
  uint32_t Between(uint32_t low, uint32_t high) {
    return low + static_cast<uint32_t>(Next() % (uint64_t{high} - low + 1));
  }
  // True once in `n`.
  bool OneIn(uint32_t n) { return Between(1, n) == 1; }
  template <typename T>
  T Pick(std::initializer_list<T> values) {
    return values.begin()[Between(0, static_cast<uint32_t>(values.size()) - 1)];
  }

 private:
  uint64_t state_;
};

// The trace of one session and its checks. A check that fails ends the session: its text is the
// violation the runner reports.
class Session {
 public:
  explicit Session(uint64_t seed) : rng(seed) {}

  Rng rng;

  void Note(std::string line) { trace_.push_back(std::move(line)); }
  // Counts the check; false (and the session failed, with `what`) when it does not hold.
  bool Check(bool holds, const std::string& what) {
    ++checks_;
    if (!holds && violation_.empty()) {
      violation_ = what;
      Note("VIOLATION: " + what);
    }
    return holds;
  }
  bool Failed() const { return !violation_.empty(); }
  const std::string& Violation() const { return violation_; }
  uint64_t Checks() const { return checks_; }
  const std::vector<std::string>& Trace() const { return trace_; }

 private:
  std::vector<std::string> trace_;
  std::string violation_;
  uint64_t checks_ = 0;
};

using driver::test_support::Hex;

// One session for `seed`, which it fills; `detail` (the transcript of what crossed the link, or
// the library's record of calls) is printed with the trace of a failing seed.
using SessionFn = std::function<void(Session& session, std::string& detail)>;

// Runs the campaign that the command line asks for; the process's exit status. A failing seed
// prints its trace and how to replay it; --seed N prints the trace whether or not it fails.
// --replays N runs each seed N times: a seed whose trace differs between its runs fails, since
// its session then hangs on something besides its seed and virtual time (a race of real threads,
// the real clock).
inline int RunCampaign(const char* program, int argc, char** argv, const SessionFn& run) {
  uint64_t first = 1;
  uint64_t count = 100;
  uint64_t replays = 1;
  bool single = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const uint64_t value = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--seed") == 0) {
      first = value;
      count = 1;
      single = true;
    } else if (std::strcmp(argv[i], "--seeds") == 0) {
      count = value;
    } else if (std::strcmp(argv[i], "--first") == 0) {
      first = value;
    } else if (std::strcmp(argv[i], "--replays") == 0 && value >= 1) {
      replays = value;
    } else {
      std::fprintf(stderr, "usage: %s [--seed N | --seeds COUNT [--first N]] [--replays N]\n",
                   program);
      return 2;
    }
  }
  uint64_t checks = 0;
  uint64_t failures = 0;
  const auto started = std::chrono::steady_clock::now();
  for (uint64_t seed = first; seed < first + count; ++seed) {
    Session session(seed);
    std::string detail;
    run(session, detail);
    checks += session.Checks();
    for (uint64_t replay = 2; replay <= replays && !session.Failed(); ++replay) {
      Session again(seed);
      std::string again_detail;
      run(again, again_detail);
      checks += again.Checks();
      if (again.Failed()) {
        session = std::move(again);
        detail = std::move(again_detail);
        break;
      }
      const std::vector<std::string>& a = session.Trace();
      const std::vector<std::string>& b = again.Trace();
      const size_t at = static_cast<size_t>(
          std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
      const auto line = [](const std::vector<std::string>& trace, size_t i) {
        return i < trace.size() ? "\"" + trace[i] + "\"" : std::string("its end");
      };
      session.Check(at == a.size() && a.size() == b.size(),
                    "replay " + std::to_string(replay) + " differs at line " +
                        std::to_string(at + 1) + " of the trace: " + line(b, at) + " for " +
                        line(a, at));
    }
    if (!session.Failed() && !single) continue;
    if (session.Failed()) ++failures;
    std::printf("%s seed %llu: %s\n", program, static_cast<unsigned long long>(seed),
                session.Failed() ? session.Violation().c_str() : "all invariants held");
    for (const std::string& line : session.Trace()) std::printf("  %s\n", line.c_str());
    if (!detail.empty()) std::printf("%s\n", detail.c_str());
    if (session.Failed()) {
      std::printf("replay: %s --seed %llu\n", program, static_cast<unsigned long long>(seed));
    }
    std::fflush(stdout);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "%s: %llu seeds from %llu, %llu failed; %llu invariants checked; %.1f s: %.1f seeds/s, "
      "%.0f invariants/s\n",
      program, static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
      static_cast<unsigned long long>(failures), static_cast<unsigned long long>(checks), seconds,
      seconds > 0 ? static_cast<double>(count) / seconds : 0.0,
      seconds > 0 ? static_cast<double>(checks) / seconds : 0.0);
  return failures == 0 ? 0 : 1;
}

}  // namespace sim_campaign
