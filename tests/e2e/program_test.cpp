// The program as a new user meets it, headless: exit codes and the log file it leaves.
#include <gtest/gtest.h>

#include "tests/e2e/program_runner.h"

namespace {

// Every log line ends with this sequence, so the expected logs below are built line by line with
// it.
const std::string kEnd = "\r\n\r";
const std::string kVersionLine = "Kestrel, Version 1.0.0.7, Copyright (C) 2014 Brennik" + kEnd;

TEST(Program, UnknownParameterExitsTwelve) {
  e2e::TempDir temp;
  ASSERT_TRUE(temp.ok());
  const std::string& dir = temp.path();
  e2e::ProgramRun run = e2e::RunKestrel({"bogus"}, dir);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 12);
  // The whole log is compared: the version line, the log file's name, the error, and the
  // termination line with code 12 in hex and decimal.
  EXPECT_EQ(e2e::ReadFile(dir + "/KestrelLog.txt"),
            kVersionLine + "Log file: KestrelLog.txt" + kEnd +
                "Unknown/wrong command line parameter, test not started" + kEnd +
                "Terminating (RC = 0xc, 12(d))" + kEnd);
}

struct StartFailure {
  std::vector<std::string> args;
  int exitCode;
  std::string logLine;
  // Only the code is printed, so the arguments, one of them a password, stay out of the test's
  // output.
  friend void PrintTo(const StartFailure& c, std::ostream* os) { *os << "code " << c.exitCode; }
};

class ProgramStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ProgramStartFailure, ExitsWithTheStartCode) {
  e2e::TempDir temp;
  ASSERT_TRUE(temp.ok());
  const std::string& dir = temp.path();
  e2e::ProgramRun run = e2e::RunKestrel(GetParam().args, dir);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  std::string log = e2e::ReadFile(dir + "/KestrelLog.txt");
  // Appending kEnd makes the expected text match only where a line ends, not as the start of a
  // longer line.
  EXPECT_NE(log.find(GetParam().logLine + kEnd), std::string::npos) << log;
  EXPECT_NE(log.find("Terminating (RC = 0x"), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << "the password never reaches the log";
}

// The last two cases share code 64 and differ only by turnpw: without it the credentials line is
// logged, and with it the complaint about ':' in the username.
INSTANTIATE_TEST_SUITE_P(
    Codes, ProgramStartFailure,
    ::testing::Values(StartFailure{{"stunurl", "a.b", "autoexit"},
                                   8,
                                   "Entered STUN Server is invalid, couldn't start test"},
                      StartFailure{{"turnurl", "1.2.3.4", "turnusr", "a:b", "autoexit"},
                                   64,
                                   "TURN server local credentials problem"},
                      StartFailure{
                          {"turnurl", "1.2.3.4", "turnusr", "a:b", "turnpw", "s3cret", "autoexit"},
                          64,
                          "ERROR: using ':' invalid in the username"}));

TEST(Program, LogFileInAMissingDirectoryFallsBackToTheDefault) {
  e2e::TempDir temp;
  ASSERT_TRUE(temp.ok());
  const std::string& dir = temp.path();
  // The log file's directory does not exist, and bogus still makes the run end with 12.
  e2e::ProgramRun run = e2e::RunKestrel({"logfile", dir + "/missing/k.log", "bogus"}, dir);
  EXPECT_EQ(run.exitCode, 12);
  std::string log = e2e::ReadFile(dir + "/KestrelLog.txt");
  // The match must be at position 0: the log in the working directory begins with the version line
  // and names the default file.
  EXPECT_EQ(log.find(kVersionLine + "Log file: KestrelLog.txt" + kEnd), 0u) << log;
}

}  // namespace
