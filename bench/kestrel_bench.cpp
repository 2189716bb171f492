// The real program, started as a user starts it (fork/exec, headless, so on Qt's offscreen
// platform): start-up, time to verdict against a coturn on loopback, and peak resident memory.
// Prints one Markdown table. Plain program, not a test: built with the tree, not run by CTest.
//
//   ninja -C build kestrel_bench && build/bench/kestrel_bench [fast runs, default 20] [silent runs,
//   default 3]
//
// Start-up: `kestrel bogus` opens its log in OnInitDialog and at once handles
// WM_KESTREL_TEST_DONE (the unknown parameter ends the start-up), so the moment the log file is
// created is the moment the dialog handles its first message; it is seen with inotify. Its exit
// follows right after.
// Every child is started by the end-to-end tests' launcher (tests/e2e/program_runner), bounded in
// time and killed by its PID when it overstays; coturn is stopped by the fixture, by its PID.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/support/coturn_server.h"
#include "tests/support/host_network.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kSecret[] = "kestrel-bench-secret";

// One run, in milliseconds as the table prints them.
struct ChildRun {
  bool timedOut = false;
  int exitCode = -1;  // -1: killed, signalled or not started
  double exitMs = 0;  // fork to exit
  double logMs = -1;  // fork to the log file's creation; -1: not seen
  long maxRssKb = 0;  // ru_maxrss of this child
};

double Ms(std::chrono::microseconds time) {
  return std::chrono::duration<double, std::milli>(time).count();
}

// Starts kestrel with args in dir and waits for it, at most `timeout`; watches dir for the
// creation of log_name meanwhile. The child's output goes to /dev/null.
ChildRun RunKestrel(const std::vector<std::string>& args, const std::string& dir,
                    const std::string& log_name, std::chrono::milliseconds timeout) {
  std::filesystem::remove(dir + "/" + log_name);
  const e2e::ProgramRun run = e2e::MeasureKestrel(args, dir, log_name, timeout);
  ChildRun child;
  child.timedOut = run.timedOut;
  child.exitCode = run.exitCode;
  child.exitMs = Ms(run.ended);
  child.logMs = run.fileCreated.count() < 0 ? -1 : Ms(run.fileCreated);
  child.maxRssKb = run.peakRssKb;
  return child;
}

struct Series {
  std::vector<ChildRun> runs;

  std::vector<double> Values(double ChildRun::*field) const {
    std::vector<double> v;
    for (const ChildRun& r : runs) {
      if (!r.timedOut && r.*field >= 0) {
        v.push_back(r.*field);
      }
    }
    std::sort(v.begin(), v.end());
    return v;
  }
  // The exit codes seen, e.g. "33" or "33 (19), -1 (1)".
  std::string Codes() const {
    std::map<int, int> count;
    for (const ChildRun& r : runs) {
      ++count[r.exitCode];
    }
    std::string text;
    for (const auto& [code, n] : count) {
      if (!text.empty()) {
        text += ", ";
      }
      text += std::to_string(code);
      if (count.size() > 1) {
        text += " (" + std::to_string(n) + ")";
      }
    }
    return text;
  }
  int TimedOut() const {
    return static_cast<int>(
        std::count_if(runs.begin(), runs.end(), [](const ChildRun& r) { return r.timedOut; }));
  }
};

Series Repeat(int n, const std::vector<std::string>& args, const std::string& dir,
              const std::string& log_name, std::chrono::milliseconds timeout) {
  Series s;
  for (int i = 0; i < n; ++i) {
    s.runs.push_back(RunKestrel(args, dir, log_name, timeout));
  }
  return s;
}

std::string FormatMs(double ms) {
  char text[32];
  if (ms >= 1000) {
    std::snprintf(text, sizeof text, "%.2f s", ms / 1000);
  } else {
    std::snprintf(text, sizeof text, "%.0f ms", ms);
  }
  return text;
}

// One table row: median, and min–max of the values.
void Row(const std::string& what, const std::vector<double>& sorted, const Series& series,
         std::string (*format)(double)) {
  std::string median = "n/a", range = "n/a";
  if (!sorted.empty()) {
    median = format(sorted[sorted.size() / 2]);
    range = format(sorted.front()) + " – " + format(sorted.back());
  }
  std::string runs = std::to_string(series.runs.size());
  if (series.TimedOut() > 0) {
    runs += " (" + std::to_string(series.TimedOut()) + " killed)";
  }
  std::printf("| %s | %s | %s | %s | %s |\n", what.c_str(), median.c_str(), range.c_str(),
              runs.c_str(), series.Codes().c_str());
  std::fflush(stdout);
}

std::string FormatMiB(double kb) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", kb / 1024);
  return text;
}

std::vector<std::string> ServerArgs(const std::string& server, const std::string& secret,
                                    const std::string& log_path) {
  return {"stunurl", server, "turnurl", server,   "turnusr", "bench",
          "turnpw",  secret, "logfile", log_path, "autoexit"};
}

}  // namespace

int main(int argc, char** argv) {
  const int fast_runs = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 1000) : 20;
  const int silent_runs = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 100) : 3;
  using std::chrono::seconds;

  // Removed with its content when main returns.
  const kestrel::testing::TempDir temp("kestrel-bench");
  if (!temp.ok()) {
    return 2;
  }
  const std::string dir = temp.path();
  const std::string log_name = "bench.log";
  const std::string log_path = dir + "/" + log_name;

  std::printf("kestrel: %s\nmachine: %u hardware threads; headless (offscreen), loopback\n\n",
              e2e::KestrelExecutable(), std::thread::hardware_concurrency());
  std::printf("| measurement | median | min – max | runs | exit code |\n");
  std::printf("|---|---|---|---|---|\n");
  std::fflush(stdout);

  // Start-up. One run first, not counted, so that every counted run finds the caches warm.
  RunKestrel({"bogus"}, dir, "KestrelLog.txt", seconds(10));
  const Series startup = Repeat(fast_runs, {"bogus"}, dir, "KestrelLog.txt", seconds(10));
  Row("start-up to first message handled (log file created)", startup.Values(&ChildRun::logMs),
      startup, FormatMs);
  Row("start-up to exit, `kestrel bogus`", startup.Values(&ChildRun::exitMs), startup, FormatMs);

  bool coturn_ran = false;
  Series healthy;
  if (kestrel::testing::CoturnServer::Available()) {
    kestrel::testing::CoturnOptions options;
    options.secret = kSecret;
    options.enableCli = false;
    kestrel::testing::CoturnServer coturn(options);
    if (coturn.ok()) {
      coturn_ran = true;
      const std::string server = coturn.host() + ":" + std::to_string(coturn.turn_port());
      healthy =
          Repeat(fast_runs, ServerArgs(server, kSecret, log_path), dir, log_name, seconds(15));
      Row("time to verdict, healthy (STUN+TURN on one port)", healthy.Values(&ChildRun::exitMs),
          healthy, FormatMs);
      const Series wrong = Repeat(fast_runs, ServerArgs(server, "not-the-secret", log_path), dir,
                                  log_name, seconds(15));
      Row("time to verdict, wrong secret", wrong.Values(&ChildRun::exitMs), wrong, FormatMs);
    } else {
      std::fprintf(stderr, "coturn did not start: %s\n", coturn.error().c_str());
    }
  } else {
    std::fprintf(stderr, "coturn (%s) is not installed: no healthy or wrong-secret runs\n",
                 kestrel::testing::CoturnServer::kBinary);
  }

  const uint16_t silent_port = kestrel::testing::FreeLoopbackPort();
  const Series silent =
      Repeat(silent_runs, ServerArgs("127.0.0.1:" + std::to_string(silent_port), kSecret, log_path),
             dir, log_name, seconds(15));
  Row("time to verdict, silent server (nothing listening)", silent.Values(&ChildRun::exitMs),
      silent, FormatMs);

  if (coturn_ran) {
    std::vector<double> rss;
    for (const ChildRun& r : healthy.runs) {
      if (!r.timedOut) {
        rss.push_back(static_cast<double>(r.maxRssKb));
      }
    }
    std::sort(rss.begin(), rss.end());
    Row("peak resident memory (VmHWM), healthy run", rss, healthy, FormatMiB);
  }

  return 0;
}
