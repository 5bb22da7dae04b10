#include "scan/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "scan/CancellationWindow.h"

extern char **environ;

namespace {

// Spawn settings released with their owner, whatever way Start is left.
struct TSpawnSettings {
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  TSpawnSettings() {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attributes);
  }
  ~TSpawnSettings() {
    posix_spawnattr_destroy(&Attributes);
    posix_spawn_file_actions_destroy(&Actions);
  }
};

// The engine ignores SIGPIPE and its threads block signals; the child starts
// with neither, so it behaves as when run by hand.
void PrepareSignals(posix_spawnattr_t &attributes) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

TChildProcess::~TChildProcess() {
  ClosePipe();
  Kill();
}

bool TChildProcess::Start(const std::vector<std::string> &arguments) {
  if (arguments.empty() || Pid > 0)
    return false;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0)
    return false;
  TSpawnSettings settings;
  posix_spawn_file_actions_addopen(&settings.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&settings.Actions, pipeEnds[1], STDOUT_FILENO);
  // The program's own complaints (nmap's timing warnings) would land in the
  // middle of the engine's console.
  posix_spawn_file_actions_addopen(&settings.Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of the engine's (capture socket, log file, other probes'
  // sockets) is handed to the program.
  posix_spawn_file_actions_addclosefrom_np(&settings.Actions, STDERR_FILENO + 1);
  PrepareSignals(settings.Attributes);

  std::vector<char *> argv;
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failure = posix_spawnp(&pid, argv[0], &settings.Actions, &settings.Attributes, argv.data(), environ);
  close(pipeEnds[1]);
  if (failure != 0) {
    close(pipeEnds[0]);
    return false;
  }
  Pid = pid;
  OutputPipe = pipeEnds[0];
  return true;
}

TChildProcess::TReadStatus TChildProcess::Read(std::string &output, int timeoutMs) {
  if (OutputPipe < 0)
    return TReadStatus::End;
  struct pollfd readable = {OutputPipe, POLLIN, 0};
  int ready;
  {
    TCancellationWindow window;
    ready = poll(&readable, 1, timeoutMs);
  }
  if (ready == 0)
    return TReadStatus::Timeout;
  if (ready < 0)
    return errno == EINTR ? TReadStatus::Timeout : TReadStatus::Error;
  char buffer[8192];
  const ssize_t count = read(OutputPipe, buffer, sizeof buffer);
  if (count < 0)
    return errno == EINTR || errno == EAGAIN ? TReadStatus::Timeout : TReadStatus::Error;
  if (count == 0) {
    ClosePipe();
    return TReadStatus::End;
  }
  output.append(buffer, static_cast<size_t>(count));
  return TReadStatus::Data;
}

int TChildProcess::Wait() {
  if (Pid <= 0)
    return -1;
  int status = 0;
  pid_t reaped;
  {
    TCancellationWindow window;
    do {
      reaped = waitpid(Pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
  }
  Pid = -1;
  return reaped > 0 ? status : -1;
}

void TChildProcess::Kill() {
  if (Pid <= 0)
    return;
  // The child leads its own session, so its group holds whatever it started.
  kill(-Pid, SIGKILL);
  kill(Pid, SIGKILL);
  int status = 0;
  while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
  }
  Pid = -1;
}

void TChildProcess::ClosePipe() {
  if (OutputPipe < 0)
    return;
  close(OutputPipe);
  OutputPipe = -1;
}
