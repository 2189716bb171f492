// The fixture of a table-driven test that runs the real program against servers on 127.0.0.1:
// skips where no run could reach them, and gives each case a working directory that is removed
// afterwards (kept, and named, when the case failed, so its log can be read).
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

#include "tests/e2e/program_runner.h"
#include "tests/support/host_network.h"

namespace e2e {

template <typename Case>
class LoopbackRunTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!kestrel::testing::HasNonLoopbackIpv4()) {
      GTEST_SKIP() << "no IPv4 interface address besides loopback: the run could gather no "
                      "candidate to reach 127.0.0.1 from";
    }
    temp_.emplace();
    ASSERT_TRUE(temp_->ok());
    dir_ = temp_->path();
  }
  void TearDown() override {
    if (this->HasFailure() && temp_ && temp_->ok()) {
      std::cout << "log kept in " << temp_->Keep() << "\n";
    }
  }
  std::optional<TempDir> temp_;
  std::string dir_;
};

}  // namespace e2e
