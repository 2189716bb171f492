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
    m_temp.emplace();
    ASSERT_TRUE(m_temp->ok());
    m_dir = m_temp->path();
  }
  void TearDown() override {
    if (this->HasFailure() && m_temp && m_temp->ok()) {
      std::cout << "log kept in " << m_temp->Keep() << "\n";
    }
  }
  std::optional<TempDir> m_temp;
  std::string m_dir;
};

}  // namespace e2e
