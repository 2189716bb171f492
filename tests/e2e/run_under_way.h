// The fixture of tests that meet the real program while a run is under way: a coturn on 127.0.0.1
// for TURN, and a STUN port where a socket is bound that never answers, so that a run takes its
// full time (about 4 s) and something done one second in meets it under way.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/support/coturn_server.h"

namespace e2e {

// End of each log line, and the log's first line.
inline const std::string kEnd = "\r\n\r";
inline const std::string kPreamble = "Kestrel, Version 1.0.0.7, Copyright (C) 2014 Brennik" + kEnd;

// Polls the file until it holds text or timeout passes.
bool WaitForLog(const std::string& path, const std::string& text,
                std::chrono::milliseconds timeout);

// An autoexit run against a STUN server on 127.0.0.1 that never answers (a bound UDP socket), so
// that it takes its full time, with a working directory of its own for the default log.
class SilentStunRun {
 public:
  SilentStunRun();  // fails the running test when the socket cannot be bound
  ~SilentStunRun();
  SilentStunRun(const SilentStunRun&) = delete;
  SilentStunRun& operator=(const SilentStunRun&) = delete;

  bool ok() const { return m_socket >= 0 && m_temp.ok(); }
  // The silent server's socket: what the run sends to it can be read here.
  int socket() const { return m_socket; }
  const std::string& dir() const { return m_dir; }
  // stunurl 127.0.0.1:PORT autoexit
  std::vector<std::string> Args() const;
  // The log in the working directory (its default name).
  std::string Log() const;

 private:
  int m_socket = -1;
  uint16_t m_port = 0;
  TempDir m_temp;
  std::string m_dir;
};

class RunUnderWay : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // stunurl (the silent port), turnurl (coturn, or turnUrl when given), turnusr, turnpw, logfile,
  // and autoexit when asked.
  std::vector<std::string> Args(bool autoExit, const std::string& turnUrl = {}) const;
  // Starts the program without autoexit (so that it never ends by itself) and returns once its
  // run has made its relays and its first candidates have reached the log's buffer.
  StartedProgram StartUnderWay();

  std::unique_ptr<kestrel::testing::CoturnServer> m_coturn;
  int m_silent = -1;
  uint16_t m_silentPort = 0;
  TempDir m_temp;
  std::string m_dir;
  std::string m_log;
};

}  // namespace e2e
