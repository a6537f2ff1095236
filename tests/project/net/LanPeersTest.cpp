// Real processes on a network of the test's own: every lanpeer runs in a network namespace of its
// own with one veth interface (10.9.0.N) on a bridge inside the test's private namespace, so
// discovery broadcasts reach the other peers and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "project/net/LanTestSupport.h"

namespace {

// Runs several lanpeer processes against each other and judges them by their exit codes and the
// lines they print. Start forks a peer, wires its interface to the bridge and lets it run with its
// output going to a file; WaitForLine and WaitAll poll those files and collect ended children; the
// tests then compare statuses and lines. The lab's methods share one map of peers keyed by N,
// which is also the last byte of the peer's address and the number in its interface name. A test
// checks Ok before it starts peers, and calls WaitAll before it reads a status.
class TNetLab {
public:
  TNetLab() {
    // The static makes the bridge once per process, because a second "ip link add br0" in the same
    // namespace would fail. The && keeps the bridge out of the machine's own network: when the
    // private namespace cannot be entered, the command is not run at all.
    static const bool Bridge = kvrtest::EnterPrivateNetwork() &&
                               std::system("ip link add br0 type bridge && ip link set br0 up") == 0;
    Ok = Bridge;
    // The process id separates test processes that run at the same time, the counter separates the
    // labs within one process.
    Folder = std::filesystem::temp_directory_path() / ("lanpeers-" + std::to_string(getpid()) + "-" +
                                                       std::to_string(++Runs()));
    std::filesystem::create_directories(Folder);
  }
  ~TNetLab() {
    // A failed ASSERT leaves the test early with peers still running, so they are killed here. The
    // blocking waitpid collects each one before its output folder is removed.
    for (auto& [n, p] : Peers)
      if (p.Pid > 0) {
        kill(p.Pid, SIGKILL);
        waitpid(p.Pid, nullptr, 0);
      }
    // Deleting one end of a veth pair removes the other too. The end may already be gone together
    // with an ended peer's namespace, so the error text is dropped.
    for (auto& [n, p] : Peers) std::system(("ip link del vp" + std::to_string(n) + " 2>/dev/null").c_str());
    std::filesystem::remove_all(Folder);
  }

  // Starts lanpeer as 10.9.0.N with the commands.
  bool Start(int N, const std::vector<std::string>& Commands) {
    // Two pipes order the two processes: over "ready" the child tells that its namespace exists,
    // over "go" the parent tells that eth0 is configured. Without the first, the interface could
    // land in the parent's namespace; without the second, lanpeer could start before it has an
    // address.
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return false;
    const std::string out = (Folder / ("peer" + std::to_string(N))).string();
    const std::string program = std::string(KVR_BIN_DIR) + "/lanpeer";
    std::vector<std::string> args{program};
    args.insert(args.end(), Commands.begin(), Commands.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must not be changed from here until
    // execv has run in the child.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      char c = 'r';
      // The child leaves with _exit on failure, so the copied test process runs no exit handlers
      // and flushes no inherited buffers. The code tells the step: 90 for the namespace, 91 for
      // the pipes, 92 for execv.
      if (unshare(CLONE_NEWNET) != 0) _exit(90);
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(91);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Both streams share one open file and so one write position; error output therefore appears
      // among the peer's lines in Dump.
      dup2(fd, 1);
      dup2(fd, 2);
      execv(program.c_str(), argv.data());
      _exit(92);
    }
    char c = 0;
    if (pid < 0 || read(ready[0], &c, 1) != 1) return false;
    const std::string n = std::to_string(N), p = std::to_string(pid);
    const std::string setup = "ip link add vp" + n + " type veth peer name eth0 netns " + p + " && ip link set vp" + n +
                              " master br0 && ip link set vp" + n + " up && nsenter -t " + p +
                              " -n sh -c 'ip link set lo up && ip addr add 10.9.0." + n +
                              "/24 brd + dev eth0 && ip link set eth0 up'";
    const bool ok = std::system(setup.c_str()) == 0;
    c = 'g';
    // The byte is sent even if the setup failed: the child then goes on and is entered in Peers,
    // where the destructor finds it, while Start still returns false.
    if (write(go[1], &c, 1) != 1) return false;
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    Peers[N] = {pid, out, -1};
    return ok;
  }
  std::vector<std::string> Lines(int N) const {
    std::ifstream in(Peers.at(N).Out);
    std::vector<std::string> lines;
    // The file is read anew on each call, while the peer may still be writing. The last line can
    // therefore be incomplete, which a polling caller corrects on its next read.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  bool Has(int N, const std::string& Line) const {
    for (const std::string& l : Lines(N))
      if (l == Line) return true;
    return false;
  }
  // Runs until peer N printed the line (or ended).
  bool WaitForLine(int N, const std::string& Line, int LimitMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    while (!Has(N, Line)) {
      // The file is read once more after the peer ended or the time ran out, because the line may
      // have been written after the check in the loop condition.
      if (std::chrono::steady_clock::now() > end || Reap(N)) return Has(N, Line);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Waits for every peer to end; those still running after the limit are killed (status -1).
  void WaitAll(int LimitMs = 40000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
      bool running = false;
      // Reap stands first so that it runs for each peer. With the operands swapped, the first
      // running peer would short-circuit the rest and leave their statuses uncollected.
      for (auto& [n, p] : Peers) running = !Reap(n) || running;
      if (!running) return;
      if (std::chrono::steady_clock::now() > end) {
        // The loop goes on after the kill, since the killed peers still have to be reaped before
        // running becomes false.
        for (auto& [n, p] : Peers)
          if (p.Pid > 0) kill(p.Pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Is -1 until the peer has been reaped, and stays -1 if a signal ended it.
  int Status(int N) const { return Peers.at(N).Status; }
  // The values of the "action SENDER VALUE" lines of peer N.
  std::vector<int> Actions(int N, const std::string& Sender) const {
    std::vector<int> v;
    for (const std::string& l : Lines(N)) {
      std::istringstream s(l);
      std::string word, from;
      int value = 0;
      if (s >> word >> from >> value && word == "action" && from == Sender) v.push_back(value);
    }
    return v;
  }
  std::string Dump() const {
    std::string text;
    for (auto& [n, p] : Peers) {
      text += "--- peer 10.9.0." + std::to_string(n) + " (status " + std::to_string(p.Status) + ")\n";
      for (const std::string& l : Lines(n)) text += l + "\n";
    }
    return text;
  }

  bool Ok = false;

private:
  struct TPeer {
    // Positive while the process has not been collected, 0 afterwards, so that a process id the
    // system has reused is never signalled.
    pid_t Pid;
    std::string Out;
    int Status;
  };
  static int& Runs() {
    static int n = 0;
    return n;
  }
  bool Reap(int N) {
    TPeer& p = Peers.at(N);
    // A peer collected earlier counts as ended. A second waitpid on it would fail and make it look
    // as if it were still running.
    if (p.Pid <= 0) return true;
    int status = 0;
    if (waitpid(p.Pid, &status, WNOHANG) != p.Pid) return false;
    p.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    p.Pid = 0;
    return true;
  }
  std::filesystem::path Folder;
  std::map<int, TPeer> Peers;
};

TEST(LanPeersTest, DiscoveryHandshakeActionsAndALostClient) {
  TNetLab lab;
  if (!lab.Ok) GTEST_SKIP() << "needs network namespaces, veth pairs and a bridge (root)";
  ASSERT_TRUE(lab.Start(1, {"mapfile=data\\maps\\duel.map", "create=pw", "ownid", "wait=connecting*2",
                            "mapfile=data\\maps\\duel2.map", "lock", "start", "wait=gamestate_2", "ready",
                            "wait=started", "send=5", "wait=disconnecting", "hold=200"}));
  // The client starts only once the game is open, so its query and its join find a host.
  ASSERT_TRUE(lab.WaitForLine(1, "created 1")) << lab.Dump();
  ASSERT_TRUE(lab.Start(2, {"refresh", "wait=servers_1", "join=pw@10.9.0.1", "ownid", "clients=2", "nodelay",
                            "wait=servers*2", "wait=servers_0", "start", "wait=gamestate_2", "ready", "wait=started",
                            "wait=action*5", "terminate"}));
  lab.WaitAll();
  // Taken after WaitAll, so the trace attached to a failure holds the complete output and final
  // statuses.
  SCOPED_TRACE(lab.Dump());
  EXPECT_EQ(lab.Status(1), 0);
  EXPECT_EQ(lab.Status(2), 0);
  // The own id is the interface's address, whatever the host name resolves to.
  EXPECT_TRUE(lab.Has(1, "ownid 10.9.0.1"));
  EXPECT_TRUE(lab.Has(2, "ownid 10.9.0.2"));
  EXPECT_TRUE(lab.Has(2, "servers 1 10.9.0.1")) << "the answer to the query";
  EXPECT_TRUE(lab.Has(2, "servers 0")) << "the locked game left the list";
  EXPECT_TRUE(lab.Has(2, "nodelay 1"));
  // The map changed after the join reached the client with the session's server record.
  EXPECT_TRUE(lab.Has(1, "map data/maps/duel2.map"));
  EXPECT_TRUE(lab.Has(2, "map data/maps/duel2.map"));
  EXPECT_TRUE(lab.Has(1, "started"));
  EXPECT_TRUE(lab.Has(2, "started"));
  EXPECT_EQ(lab.Actions(2, "10.9.0.1"), (std::vector<int>{0, 1, 2, 3, 4}));
  // The client left: only the host's list lost it.
  EXPECT_TRUE(lab.Has(1, "disconnecting 10.9.0.2"));
  EXPECT_TRUE(lab.Has(1, "state 3 1"));
}

TEST(LanPeersTest, ThreeSidesAWrongPasswordAndALostHost) {
  TNetLab lab;
  if (!lab.Ok) GTEST_SKIP() << "needs network namespaces, veth pairs and a bridge (root)";
  ASSERT_TRUE(lab.Start(1, {"mapfile=data\\maps\\three.map", "create=pw", "clients=3", "start", "wait=gamestate_2",
                            "ready", "wait=started", "send=3", "hold=500", "terminate"}));
  ASSERT_TRUE(lab.WaitForLine(1, "created 1")) << lab.Dump();
  ASSERT_TRUE(lab.Start(2, {"join=pw@10.9.0.1", "clients=2", "clients=3", "start", "wait=gamestate_2", "ready",
                            "wait=started", "wait=action*3", "wait=terminated"}));
  // Fixes the join order: peer 2 is in before peer 3 starts, which the expectations about who
  // hears of whom depend on.
  ASSERT_TRUE(lab.WaitForLine(2, "clients 2")) << lab.Dump();
  ASSERT_TRUE(lab.Start(4, {"join=wrong@10.9.0.1", "wait=terminated"}));
  // Peer 3 starts only after this refusal, so peer 4 tries the wrong password while just two sides
  // are in the game.
  ASSERT_TRUE(lab.WaitForLine(4, "terminated 1")) << lab.Dump();
  ASSERT_TRUE(lab.Start(3, {"join=pw@10.9.0.1", "clients=3", "start", "wait=gamestate_2", "ready", "wait=started",
                            "wait=action*3", "wait=terminated"}));
  lab.WaitAll();
  SCOPED_TRACE(lab.Dump());
  for (int n : {1, 2, 3, 4}) EXPECT_EQ(lab.Status(n), 0) << n;
  EXPECT_TRUE(lab.Has(4, "terminated 1")) << "the join was refused";
  EXPECT_FALSE(lab.Has(1, "connecting 10.9.0.4"));
  // The welcome lists every other side with the host; the first client hears of the second.
  EXPECT_TRUE(lab.Has(3, "connecting 10.9.0.1"));
  EXPECT_TRUE(lab.Has(3, "connecting 10.9.0.2"));
  EXPECT_TRUE(lab.Has(2, "connecting 10.9.0.3"));
  for (int n : {1, 2, 3}) EXPECT_TRUE(lab.Has(n, "started")) << n;
  for (int n : {2, 3}) {
    EXPECT_EQ(lab.Actions(n, "10.9.0.1"), (std::vector<int>{0, 1, 2})) << n;
    // The code tells the two endings apart: 0 here for the lost host, 1 above for the refused
    // join.
    EXPECT_TRUE(lab.Has(n, "terminated 0")) << "the lost host ends client " << n;
    EXPECT_TRUE(lab.Has(n, "state 0 0")) << n;
  }
}

// Two playing sides with the record manager's small world: the client's order is executed on the
// host and comes back with the host's seed; its records for the host's player and its object
// synchronisation are refused on the host and reach nobody.
TEST(LanPeersTest, ARecordedGameRefusesAHostileClient) {
  TNetLab lab;
  if (!lab.Ok) GTEST_SKIP() << "needs network namespaces, veth pairs and a bridge (root)";
  ASSERT_TRUE(lab.Start(1, {"create=", "clients=2", "start", "wait=gamestate_2", "ready", "wait=started", "play",
                            "wait=exec_plan_move", "wait=refused*2", "hold=800"}));
  ASSERT_TRUE(lab.WaitForLine(1, "created 1")) << lab.Dump();
  ASSERT_TRUE(lab.Start(2, {"join=@10.9.0.1", "clients=2", "player=south", "start", "wait=gamestate_2", "ready",
                            "wait=started", "play", "hold=300", "order", "wait=exec_plan_move", "raw=10,0,0",
                            "raw=9,0,0,0,1,0,0,0,12,0,0,0,24,9,0,0,0", "hold=1500"}));
  lab.WaitAll();
  SCOPED_TRACE(lab.Dump());
  EXPECT_EQ(lab.Status(1), 0);
  EXPECT_EQ(lab.Status(2), 0);
  std::string move;
  // The seed is not known beforehand, so the whole line is taken from the host's output and then
  // looked for unchanged in the client's. rfind with position 0 tests for a prefix.
  for (const std::string& l : lab.Lines(1))
    if (l.rfind("exec plan move 4 8 seed ", 0) == 0) move = l;
  ASSERT_FALSE(move.empty());
  EXPECT_TRUE(lab.Has(1, "exec apply formation"));
  EXPECT_TRUE(lab.Has(2, move)) << "the client moved with the host's seed";
  EXPECT_FALSE(lab.Has(2, "exec apply formation")) << "a client applies no formation of its own";
  int refused = 0;
  // Each match adds 1. The total must be exactly two, one for each raw package the client sends.
  for (const std::string& l : lab.Lines(1)) refused += l == "refused 10.9.0.2";
  EXPECT_EQ(refused, 2);
  for (int n : {1, 2}) {
    EXPECT_FALSE(lab.Has(n, "exec add waypoint 1")) << n;
    for (const std::string& l : lab.Lines(n)) EXPECT_NE(l.rfind("exec tag", 0), 0u) << n;
  }
}

}  // namespace
