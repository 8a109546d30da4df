// drillpad-bench's database engines and class load, on the test run's server at a tiny size:
// every phase runs over the socket and over TCP, and the class load reports each change's
// latency. Nothing about speed is asserted.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pg_server.h"
#include "tests/support/process.h"

namespace {

TEST(DatabaseBench, TheDatabaseEnginesRunEveryPhaseAndTheClassLoad) {
  DRILLPAD_NEED_PG_DATABASE(server, db);
  test_support::RunOptions options;
  options.time_limit = std::chrono::milliseconds(240'000);
  const test_support::RunResult r = test_support::run_program(
      {DRILLPAD_BENCH_PATH, "--questions", "60", "--classes", "2", "--engines", "store",
       "--database-socket", server->socket_location(db), "--database-tcp", server->tcp_location(db),
       "--class-load", "3", "--class-seconds", "1"},
      options);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  for (const char* part : {"| operation | store shared | database socket | database tcp |",
                           "| add again (reuse) |", "## A class on one server: 3 clients",
                           "| one change a second each |", "| as fast as they can |"}) {
    EXPECT_NE(std::string::npos, r.out.find(part)) << part << "\n" << r.out;
  }
}

}  // namespace
