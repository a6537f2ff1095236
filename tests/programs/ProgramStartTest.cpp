// Starts each program under the test command's X display and checks that its window paints a frame
// and the program then ends with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Launches a program as a child process with its own work folder and a time limit, then judges how
// it ended. RunProgram forks, and the parent polls every 20 ms until the child ends or the limit
// passes. The tests assert TimedOut before reading Status, which is filled only when the child
// ended in time.
struct RunResult {
  bool TimedOut = false;
  int Status = -1;
};

RunResult RunProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir, std::chrono::seconds limit) {
  RunResult r;
  pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the atexit handlers and stdio buffers copied from the test process. 126 means
    // the folder could not be entered, 127 that execv failed, as it returns only then.
    if (chdir(workDir.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    std::vector<char*> argv;
    std::string exeText = exe.string();
    argv.push_back(exeText.data());
    std::vector<std::string> copy = args;
    // The pointers go into copy's strings, so copy must stay unchanged until execv.
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exeText.c_str(), argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie stays; Status remains -1.
      waitpid(pid, &status, 0);
      r.TimedOut = true;
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A death by signal maps above 128: SIGSEGV, 11 on Linux, gives 139, so a crash cannot pass as
  // 0.
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

class ProgramStart : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramStart, PaintsFirstFrameAndExitsCleanly) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test command starts Xvfb and sets DISPLAY";
  const std::filesystem::path exe = std::filesystem::path(KVR_BIN_DIR) / GetParam();
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
  // Start from another folder: the game and the editor must find their own folder themselves.
  const RunResult r = RunProgram(exe, {"-quitafterfirstframe"}, std::filesystem::temp_directory_path(),
                                 std::chrono::seconds(60));
  ASSERT_FALSE(r.TimedOut) << GetParam() << " did not quit after its first frame";
  EXPECT_EQ(r.Status, 0);
}

// Each name is also the executable's file name under KVR_BIN_DIR.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramStart, ::testing::Values("kelvaros", "editor", "config"));

TEST(ProgramStartSwitch, SwitchIsCaseInsensitiveWithPlusPrefix) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  const std::filesystem::path exe = std::filesystem::path(KVR_BIN_DIR) / "config";
  const RunResult r = RunProgram(exe, {"+QuitAfterFirstFrame"}, std::filesystem::current_path(),
                                 std::chrono::seconds(60));
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Status, 0);
}

}  // namespace
