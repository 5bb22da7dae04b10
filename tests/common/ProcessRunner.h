// Runs a program with arguments (no shell), feeds its standard input, and
// collects its exit status, standard output and standard error; for tests
// of the programs themselves. The run is bounded: after timeoutSeconds the
// program gets SIGKILL.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

struct TProcessResult {
  int ExitStatus = -1;  // exit code, or 128 + signal
  std::string Stdout;
  std::string Stderr;
  bool TimedOut = false;
};

// Starts the program and returns its pid with pipes to its three streams.
struct TRunningProcess {
  pid_t Pid = -1;
  int Stdin = -1, Stdout = -1, Stderr = -1;
};

// workingDirectory: where the program runs ("" = the caller's directory).
inline TRunningProcess StartProcess(const std::vector<std::string> &argv, const std::string &workingDirectory = "") {
  int in[2], out[2], err[2];
  TRunningProcess process;
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    return process;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  std::vector<char *> args;
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&process.Pid, args[0], &actions, nullptr, args.data(), environ) != 0)
    process.Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  process.Stdin = in[1];
  process.Stdout = out[0];
  process.Stderr = err[0];
  return process;
}

// Reads both output pipes until they close or the deadline passes, then reaps.
inline TProcessResult FinishProcess(TRunningProcess &process, int timeoutSeconds) {
  TProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  struct pollfd fds[2] = {{process.Stdout, POLLIN, 0}, {process.Stderr, POLLIN, 0}};
  std::string *sinks[2] = {&result.Stdout, &result.Stderr};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.TimedOut = true;
      kill(process.Pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0)
      continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto &fd : fds)
    if (fd.fd >= 0)
      close(fd.fd);
  if (process.Stdin >= 0)
    close(process.Stdin);
  int status = 0;
  waitpid(process.Pid, &status, 0);
  result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

inline TProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &input = "",
                                 int timeoutSeconds = 60, const std::string &workingDirectory = "") {
  TRunningProcess process = StartProcess(argv, workingDirectory);
  if (process.Pid < 0)
    return {};
  if (!input.empty() && write(process.Stdin, input.data(), input.size()) < 0)
    return {};
  close(process.Stdin);
  process.Stdin = -1;
  return FinishProcess(process, timeoutSeconds);
}
