// Prompts on a real pseudo-terminal: echo off for hidden answers, the terminal restored
// afterwards, and an interrupt during a hidden answer ending the process with status 1.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>

#include "clisdk/cindral/terminal/fd_stream.h"
#include "clisdk/cindral/terminal/ui.h"
#include "terminal_fixture.h"

namespace tessel::clisdk::terminal {
namespace {

using namespace std::chrono_literals;

class PtyTest : public testing::TerminalTest {
 protected:
  // Runs `body` in a child whose standard streams are the slave side of a new terminal.
  void Start(std::function<void(TerminalUI&)> body) {
    std::cout.flush();
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0) << std::strerror(errno);
    if (pid_ == 0) {
      FdInputStream in(STDIN_FILENO);
      TerminalUI ui(in, std::cout, std::cerr);
      body(ui);
      std::cout.flush();
      _exit(0);
    }
  }
  void TearDown() override {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    testing::TerminalTest::TearDown();
  }

  // Reads from the terminal until `needle` shows up, the child closes it, or time runs out.
  bool ReadUntil(const std::string& needle, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (needle.empty() || output_.find(needle) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[256];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return needle.empty();  // EIO once the child has closed its side
      output_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  bool EchoOn() {
    termios t{};
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return (t.c_lflag & ECHO) != 0;
  }

  // Waits until the child has turned echo off, which it does once it reads a hidden answer.
  bool WaitForEchoOff() {
    for (int i = 0; i < 1000; ++i) {
      if (!EchoOn()) return true;
      usleep(10000);
    }
    return false;
  }

  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

  void Type(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string output_;
};

void ReportPassword(TerminalUI& ui) {
  auto answer = ui.AskForPassword("Password");
  termios t{};
  tcgetattr(STDIN_FILENO, &t);
  std::cout << "got[" << (answer ? *answer : "error: " + answer.error().message()) << "] echo="
            << ((t.c_lflag & ECHO) ? "on" : "off") << std::endl;
}

TEST_F(PtyTest, HiddenAnswerIsReadWithEchoOffAndTheTerminalIsRestored) {
  Start(ReportPassword);
  ASSERT_TRUE(ReadUntil("Password> ")) << output_;
  ASSERT_TRUE(WaitForEchoOff());
  Type("  hunter 2 \n");
  ASSERT_TRUE(ReadUntil("echo=")) << output_;
  ASSERT_TRUE(ReadUntil("")) << output_;
  int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The secret never reached the screen; it is kept untrimmed.
  EXPECT_EQ(output_, "Password> \r\ngot[  hunter 2 ] echo=on\r\n");
  EXPECT_TRUE(EchoOn());
}

TEST_F(PtyTest, InterruptDuringAHiddenAnswerRestoresTheTerminalAndEndsWithStatusTwo) {
  Start(ReportPassword);
  ASSERT_TRUE(ReadUntil("Password> ")) << output_;
  ASSERT_TRUE(WaitForEchoOff());
  Type("half");
  Type("\x03");  // the terminal's interrupt character
  ReadUntil("", 10s);
  int status = Wait();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(output_.find("got["), std::string::npos) << output_;
  EXPECT_EQ(output_.find("half"), std::string::npos) << output_;
  EXPECT_TRUE(EchoOn());
}

TEST_F(PtyTest, VisibleAnswerOnATerminalIsEchoedOnlyByTheTerminal) {
  Start([](TerminalUI& ui) {
    auto sure = ui.Confirm("Sure");
    std::cout << "got[" << (sure ? (*sure ? "yes" : "no") : sure.error().message()) << "]" << std::endl;
  });
  ASSERT_TRUE(ReadUntil("Sure> ")) << output_;
  Type("Y\n");
  ASSERT_TRUE(ReadUntil("got[yes]")) << output_;
  ReadUntil("");
  int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(output_, "Sure> Y\r\ngot[yes]\r\n");
}

TEST_F(PtyTest, EndOfInputOnTheTerminalFailsTheHiddenRead) {
  Start(ReportPassword);
  ASSERT_TRUE(ReadUntil("Password> ")) << output_;
  ASSERT_TRUE(WaitForEchoOff());
  Type("\x04");  // end of file at the start of a line
  ASSERT_TRUE(ReadUntil("echo=")) << output_;
  ReadUntil("");
  EXPECT_NE(output_.find("got[error: Could not read from input: EOF] echo=on"), std::string::npos) << output_;
  int status = Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tessel::clisdk::terminal
