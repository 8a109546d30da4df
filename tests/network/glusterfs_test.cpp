// The question files on a real network file system: a GlusterFS volume made on this machine
// (one brick), mounted twice through independent FUSE clients as two machines would mount it.
// Eight drillpad-admin writers, four through each mount, each open the files again and again
// for a batch of changes to a class of their own; only one at a time may write, the others are
// refused and try again with their next batch. Afterwards a third, fresh mount reads the files:
// every change answered "ok" is there, nothing else is, and the check finds them sound.
//
// Needs root, /dev/fuse and Debian's glusterfs-server and glusterfs-client; skips without them.
// glusterd is started when it does not run (and stopped again); the volume, its brick and the
// mounts are the test's own. Killing a process that holds locks on a GlusterFS FUSE mount can
// hang that client, so the writers are never killed (their time limit is far beyond the run),
// and the mounts are unmounted lazily.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"
#include "tests/support/wait.h"

namespace {

using test_support::run_program;
using test_support::RunOptions;
using test_support::RunResult;

constexpr int64_t kFuseMagic = 0x65735546;
constexpr int kWriters = 8;
constexpr int kRounds = 25;
constexpr std::chrono::milliseconds kLong{600'000};

RunResult run(const std::vector<std::string>& argv, const std::string& input = "") {
  RunOptions o;
  o.input = input;
  o.time_limit = kLong;
  return run_program(argv, o);
}

bool mounted_fuse(const std::string& dir) {
  struct statfs st {};
  return ::statfs(dir.c_str(), &st) == 0 && static_cast<int64_t>(st.f_type) == kFuseMagic;
}

std::string host_name() {
  char name[256] = {};
  (void)::gethostname(name, sizeof name - 1);
  return name;
}

// What one writer asked and was answered, batch by batch.
struct Batch {
  std::vector<std::string> ops;      // "add N", "rewrite 1 vR", "delete N"
  std::vector<std::string> answers;  // "ok" or "error ..." per op
  std::string said;                  // the whole of what the run wrote
};

// A GlusterFS volume of one brick under `dir`, and the mounts made of it.
class Volume {
 public:
  explicit Volume(const std::string& dir)
      : name_("drillpad" + std::to_string(::getpid())),
        brick_(dir + "/brick"),
        pid_file_(dir + "/glusterd.pid") {}
  ~Volume() {
    for (const std::string& m : mounts_) (void)run({"umount", "-l", m});
    if (made_) {
      (void)run({"gluster", "--mode=script", "volume", "stop", name_, "force"});
      (void)run({"gluster", "--mode=script", "volume", "delete", name_});
    }
    if (started_glusterd_) {
      std::ifstream pid_file(pid_file_);
      if (long pid = 0; pid_file >> pid && pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
  }

  // Empty when it could be made, else why not.
  std::string make() {
    if (run({"gluster", "--mode=script", "volume", "list"}).status != 0) {
      // With a pid file of the test's own: the one it ends again is the one it started.
      if (run({"glusterd", "--pid-file=" + pid_file_}).status != 0)
        return "glusterd does not start";
      started_glusterd_ = true;
      if (!test_support::wait_until([] {
            return run({"gluster", "--mode=script", "volume", "list"}).status == 0;
          })) {
        return "glusterd does not answer";
      }
    }
    // glusterd wants a host name, not 127.0.0.1; a brick on the root file system needs force.
    const RunResult c = run({"gluster", "--mode=script", "volume", "create", name_,
                             host_name() + ":" + brick_, "force"});
    if (c.status != 0) return "volume create: " + c.out + c.err;
    made_ = true;
    const RunResult s = run({"gluster", "--mode=script", "volume", "start", name_});
    if (s.status != 0) return "volume start: " + s.out + s.err;
    return {};
  }

  // A new FUSE client of the volume on `dir`: empty, or why not.
  std::string mount(const std::string& dir) {
    std::filesystem::create_directories(dir);
    const RunResult m =
        run({"glusterfs", "--volfile-server=" + host_name(), "--volfile-id=" + name_, dir});
    if (m.status != 0) return "glusterfs: " + m.out + m.err;
    mounts_.push_back(dir);
    if (!test_support::wait_until([&] { return mounted_fuse(dir); })) return dir + " not mounted";
    return {};
  }

 private:
  std::string name_, brick_, pid_file_;
  std::vector<std::string> mounts_;
  bool made_ = false;
  bool started_glusterd_ = false;
};

// A screen's text with a box's side borders and the line breaks taken out and every run of
// blanks made one: the words of a box as one line, whatever the breaks.
std::string flattened(const std::string& screen) {
  std::string out;
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen.compare(i, 3, "\u2502") == 0) {
      i += 2;
      continue;
    }
    const char c = screen[i] == '\n' ? ' ' : screen[i];
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

std::string why_skip() {
  if (::geteuid() != 0) return "needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  for (const char* p : {"/usr/sbin/glusterd", "/usr/sbin/glusterfs", "/usr/sbin/gluster"}) {
    if (::access(p, X_OK) != 0) return std::string("no ") + p + " (glusterfs-server, -client)";
  }
  return {};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A volume of the test's own, mounted twice as two machines would mount it.
class GlusterFs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = why_skip(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = volume_.make(); !why.empty()) GTEST_SKIP() << why;
    for (const std::string& m : mounts) ASSERT_EQ(volume_.mount(m), "");
  }
  static std::string files(const std::string& mount) { return mount + "/derira"; }

  test_support::TempDir dir{"drillpad-gluster"};
  Volume volume_{dir.path()};
  const std::string mounts[2] = {dir.file("a"), dir.file("b")};
  const std::string admin = DRILLPAD_ADMIN_PATH;
};

// Two copies of the program, one through each mount: the second is told why it may only
// browse, and its status line and its Ins say so.
TEST_F(GlusterFs, TheSecondCopyOfTheProgramOnlyBrowsesAndIsToldWhy) {
  if (!test_support::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  ASSERT_EQ(run({admin, "--files", files(mounts[0]), "create"}).status, 0);
  ASSERT_EQ(run({admin, "--files", files(mounts[0]), "add", "BIO", "1", "q one", "a one"}).status,
            0);
  test_support::Tmux tmux;
  const std::string reviews = dir.file("reviews");  // on the local disk, not on the volume
  for (int i = 0; i < 2; ++i) {
    const std::string s = i == 0 ? "one" : "two";
    test_support::Terminal t;
    t.env = {"DRILLPAD_FILES=" + files(mounts[i]), "XDG_DATA_HOME=" + reviews};
    ASSERT_TRUE(tmux.start(s, {DRILLPAD_PATH, "BIO"}, t));
    ASSERT_TRUE(tmux.wait_for_text(s, "DRILLPAD version"));
    tmux.keys(s, "Enter");
    if (i == 0) {
      ASSERT_TRUE(tmux.wait_for_text(s, "Class: BIO"));
    }
  }
  ASSERT_TRUE(tmux.wait_for("two", "the refusal in words", [](const std::string& sc) {
    const std::string flat = flattened(sc);
    return flat.find("network file system (FUSE)") != std::string::npos &&
           flat.find("copies on different machines would damage them") != std::string::npos &&
           flat.find("process") != std::string::npos &&
           flat.find("database server") != std::string::npos;
  }));
  tmux.keys("two", "Enter");
  ASSERT_TRUE(tmux.wait_for_text("two", "read-only"));
  tmux.keys("two", "Home");
  ASSERT_TRUE(tmux.wait_for_text("two", "q one"));
  tmux.keys("two", "IC");
  ASSERT_TRUE(tmux.wait_for_text("two", "Add question error (54)"));
  tmux.keys("two", "Enter");
  ASSERT_TRUE(tmux.wait_for("two", "the box closed", [](const std::string& sc) {
    return sc.find("Add question error") == std::string::npos;
  }));
  // Never killed on the volume: both leave on their own.
  for (const char* s : {"two", "one"}) {
    tmux.keys(s, "Escape");
    EXPECT_EQ(tmux.wait_for_exit(s), std::optional<int>(0)) << s;
  }
}

TEST_F(GlusterFs, WritersThroughTwoMountsLoseNoAcknowledgedChange) {
  ASSERT_EQ(run({admin, "--files", files(mounts[0]), "create"}).status, 0);
  std::string first;
  for (int w = 0; w < kWriters; ++w) first += "add\tW" + std::to_string(w) + "\t1\tv0\tanswer\n";
  const RunResult seeded = run({admin, "--files", files(mounts[0]), "run"}, first);
  ASSERT_EQ(seeded.status, 0) << seeded.out << seeded.err;

  // Writer w, through mount w % 2: round r adds r*10+1..3, rewrites question 1 to "vR" and
  // deletes the question r*10+2 of two rounds before.
  std::vector<std::vector<Batch>> batches(kWriters);
  std::vector<std::thread> writers;
  const auto started = std::chrono::steady_clock::now();
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string cls = "W" + std::to_string(w);
      for (int r = 1; r <= kRounds; ++r) {
        Batch b;
        std::string input;
        for (int j = 1; j <= 3; ++j) {
          const std::string n = std::to_string(r * 10 + j);
          input += "add\t" + cls + "\t" + n + "\tq" + n + "\tanswer\n";
          b.ops.push_back("add " + n);
        }
        input += "rewrite\t" + cls + "\t1\tv" + std::to_string(r) + "\tanswer\n";
        b.ops.push_back("rewrite 1 v" + std::to_string(r));
        if (r > 2) {
          const std::string n = std::to_string((r - 2) * 10 + 2);
          input += "delete\t" + cls + "\t" + n + "\n";
          b.ops.push_back("delete " + n);
        }
        const RunResult res = run({admin, "--files", files(mounts[w % 2]), "run"}, input);
        b.said = res.out + res.err;
        for (const std::string& line : lines_of(res.out + res.err)) {
          // "ok", "ok N" (an add names its number) or "error ...".
          if (line == "ok" || line.rfind("ok ", 0) == 0) b.answers.push_back("ok");
          if (line.rfind("error", 0) == 0) b.answers.push_back(line);
        }
        batches[static_cast<size_t>(w)].push_back(b);
      }
    });
  }
  for (std::thread& t : writers) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // A fresh client: nothing of the writers' mounts is cached there.
  const std::string fresh = dir.file("c");
  ASSERT_EQ(volume_.mount(fresh), "");
  ASSERT_TRUE(
      test_support::wait_until([&] { return std::filesystem::exists(files(fresh) + ".dat"); }));
  int acknowledged = 0, refused_batches = 0, lost = 0, unexpected = 0;
  for (int w = 0; w < kWriters; ++w) {
    std::map<int, std::string> expected{{1, "v0"}};
    for (const Batch& b : batches[static_cast<size_t>(w)]) {
      ASSERT_EQ(b.answers.size(), b.ops.size()) << "writer " << w << ":\n" << b.said;
      if (b.answers[0] != "ok") ++refused_batches;
      // A refused writer is told why, in words.
      if (b.answers[0] != "ok") {
        EXPECT_NE(b.answers[0].find("read-only for this copy: they are shared over a network file "
                                    "system, and another copy has them open: process "),
                  std::string::npos)
            << b.answers[0];
      }
      for (size_t i = 0; i < b.ops.size(); ++i) {
        if (b.answers[i] != "ok") continue;
        ++acknowledged;
        std::istringstream op(b.ops[i]);
        std::string verb, text;
        int n = 0;
        op >> verb >> n >> text;
        if (verb == "add") expected[n] = "q" + std::to_string(n);
        if (verb == "rewrite") expected[n] = text;
        if (verb == "delete") expected.erase(n);
      }
    }
    const RunResult list = run({admin, "--files", files(fresh), "list", "W" + std::to_string(w)});
    std::map<int, std::string> stored;
    for (const std::string& line : lines_of(list.out)) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) stored[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
    }
    for (const auto& [n, text] : expected) {
      const auto it = stored.find(n);
      if (it == stored.end() || it->second != text) {
        ++lost;
        ADD_FAILURE() << "W" << w << " " << n << ": acknowledged \"" << text << "\", stored \""
                      << (it == stored.end() ? "(none)" : it->second) << "\"";
      }
    }
    for (const auto& [n, text] : stored) {
      if (!expected.contains(n)) {
        ++unexpected;
        ADD_FAILURE() << "W" << w << " " << n << ": stored \"" << text << "\", never acknowledged";
      }
    }
  }
  const RunResult check = run({admin, "--files", files(fresh), "check"});
  std::printf(
      "%d writers, %d batches in %.1f s: %d changes acknowledged, %d batches refused "
      "(another copy writing), %d lost, %d unexpected; check exit %d\n",
      kWriters, kWriters * kRounds, seconds, acknowledged, refused_batches, lost, unexpected,
      check.status);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_GT(acknowledged, kWriters * 3);  // each writer got its turn now and then
}

}  // namespace
