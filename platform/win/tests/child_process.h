// A forked helper process for tests of objects shared between processes.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace qn_test {

// Runs body in a child process that reports through its exit status; the pipe lets the child tell
// the parent it reached a point ('r'), and the parent tell the child to go on.
struct Child {
  pid_t pid = -1;
  int toParent[2]{-1, -1};
  int toChild[2]{-1, -1};

  explicit Child(const std::function<int(Child&)>& body) {
    if (pipe(toParent) != 0 || pipe(toChild) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      close(toParent[0]);
      close(toChild[1]);
      _exit(body(*this));
    }
    close(toParent[1]);
    close(toChild[0]);
  }
  ~Child() {
    close(toParent[0]);
    close(toChild[1]);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  void tellParent() {
    char c = 'r';
    (void)!write(toParent[1], &c, 1);
  }
  bool waitForChild() {
    char c = 0;
    return read(toParent[0], &c, 1) == 1;
  }
  void tellChild() {
    char c = 'g';
    (void)!write(toChild[1], &c, 1);
  }
  void waitForParent() {
    char c = 0;
    (void)!read(toChild[0], &c, 1);
  }
  int exitCode() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  void killHard() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

}  // namespace qn_test
