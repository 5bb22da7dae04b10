// A PostgreSQL server of the test's own: Debian's server programs
// (/usr/lib/postgresql/<version>/bin), a cluster in a temporary directory,
// listening on a Unix socket in that directory only (no TCP), with
// durability off (nothing here needs to survive a crash). Run as root (CI),
// the server runs as the "postgres" user (else "nobody"), because PostgreSQL
// refuses to run as root. The server is stopped, bounded in time, when the
// object goes, and it dies with the test process if that crashes.
//
// The cluster is copied from a template made once per build directory (an
// initdb takes seconds; a copy a fraction of one); ctest runs many test
// programs at once, so the template is made under a file lock.
#pragma once

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class TTemporaryPostgres {
 public:
  TTemporaryPostgres() {
    Problem = Prepare();
    if (Problem.empty())
      Problem = Start();
  }
  ~TTemporaryPostgres() {
    Stop();
    if (!Directory.empty())
      std::filesystem::remove_all(Directory);
  }
  TTemporaryPostgres(const TTemporaryPostgres &) = delete;
  TTemporaryPostgres &operator=(const TTemporaryPostgres &) = delete;

  bool Started() const { return Problem.empty(); }
  // Why the server is not there ("" when it is).
  const std::string &GetProblem() const { return Problem; }

  // The connection string of a database of the server.
  std::string Connection(const std::string &database = "postgres") const {
    return "host=" + Directory + " port=" + std::to_string(Port) + " user=" + SuperUser + " dbname=" + database;
  }

  // Makes an empty database and returns its connection string ("" on failure).
  std::string NewDatabase(const std::string &name) {
    PGconn *connection = PQconnectdb(Connection().c_str());
    std::string made;
    if (PQstatus(connection) == CONNECTION_OK) {
      // A name is an identifier, not a value: quoted by libpq, not pasted.
      char *quoted = PQescapeIdentifier(connection, name.c_str(), name.size());
      PGresult *result = PQexec(connection, ("CREATE DATABASE " + std::string(quoted)).c_str());
      if (PQresultStatus(result) == PGRES_COMMAND_OK)
        made = Connection(name);
      PQclear(result);
      PQfreemem(quoted);
    }
    PQfinish(connection);
    return made;
  }

  // Fast shutdown: clients are disconnected. Bounded: SIGINT, then after
  // 15 s SIGQUIT (immediate), then after 5 s more SIGKILL.
  void Stop() {
    if (Server <= 0)
      return;
    for (const auto &[signal, seconds] : {std::pair{SIGINT, 15}, std::pair{SIGQUIT, 5}, std::pair{SIGKILL, 5}}) {
      kill(Server, signal);
      if (Reaped(std::chrono::seconds(seconds)))
        break;
    }
    Server = -1;
  }

  // Starts the server (again) on the same cluster; "" when it answers.
  std::string Start() {
    if (Server > 0)
      return "";
    const std::string log = Directory + "/server.log";
    const std::vector<std::string> arguments = {Bin + "/postgres",
                                                "-D",
                                                Data,
                                                "-k",
                                                Directory,
                                                "-p",
                                                std::to_string(Port),
                                                "-c",
                                                "listen_addresses=",
                                                "-c",
                                                "fsync=off",
                                                "-c",
                                                "synchronous_commit=off",
                                                "-c",
                                                "full_page_writes=off",
                                                "-c",
                                                "max_connections=60"};
    Server = Spawn(arguments, log);
    if (Server <= 0)
      return "cannot start " + Bin + "/postgres";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (PQping(Connection().c_str()) == PQPING_OK)
        return "";
      if (Reaped(std::chrono::milliseconds(50))) {
        Server = -1;
        return "postgres ended at start: " + Tail(log);
      }
    }
    Stop();
    return "postgres did not answer within 30 s: " + Tail(log);
  }

 private:
  static constexpr int Port = 5432;  // names the socket file only: no TCP
  static constexpr const char *SuperUser = "kelvane";

  // "" when the programs, the user and a cluster are there.
  std::string Prepare() {
    Bin = NewestBin();
    if (Bin.empty())
      return "no /usr/lib/postgresql/*/bin/postgres (Debian package postgresql)";
    if (geteuid() == 0) {
      const passwd *user = getpwnam("postgres");
      if (user == nullptr)
        user = getpwnam("nobody");
      if (user == nullptr)
        return "no user to run postgres as (it refuses root)";
      Uid = user->pw_uid;
      Gid = user->pw_gid;
    }
    char pattern[] = "/tmp/kelvane-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      return "cannot make a temporary directory";
    Directory = pattern;
    Data = Directory + "/data";
    if (geteuid() == 0 && chown(Directory.c_str(), Uid, Gid) != 0)
      return "cannot give the temporary directory to the server's user";
    if (CopyTemplate())
      return "";
    return InitDb(Data) ? "" : "initdb failed: " + Tail(Directory + "/initdb.log");
  }

  static std::string NewestBin() {
    glob_t found{};
    std::string newest;
    if (glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0) {
      int best = -1;
      for (size_t i = 0; i < found.gl_pathc; ++i) {
        const std::string path = found.gl_pathv[i];
        const int version = std::atoi(path.c_str() + std::string("/usr/lib/postgresql/").size());
        if (version > best) {
          best = version;
          newest = std::filesystem::path(path).parent_path().string();
        }
      }
    }
    globfree(&found);
    return newest;
  }

  bool InitDb(const std::string &data) {
    const pid_t initdb = Spawn({Bin + "/initdb", "-D", data, "-A", "trust", "-U", SuperUser, "-E", "UTF8", "--locale=C",
                                "--no-sync", "--no-instructions"},
                               Directory + "/initdb.log");
    return initdb > 0 && WaitFor(initdb, std::chrono::seconds(120)) == 0;
  }

  // The template cluster of this build directory, made when missing, copied
  // to Data. False when it cannot be had (then initdb runs here).
  bool CopyTemplate() {
    const std::string stem = std::string(KELVANE_BINARY_DIR) + "/postgres-template-" +
                             std::filesystem::path(Bin).parent_path().filename().string() + "-" +
                             std::to_string(geteuid() == 0 ? Uid : geteuid());
    const int lock = open((stem + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0)
      return false;
    flock(lock, LOCK_EX);  // held by one initdb at most, itself bounded
    bool ready = std::filesystem::exists(stem + "/PG_VERSION");
    if (!ready) {
      // Made aside and renamed into place: a template is there whole or not at all.
      const std::string aside = stem + ".new";
      ready =
          MakeOwnedDirectory(aside) && InitDb(aside + "/data") && rename((aside + "/data").c_str(), stem.c_str()) == 0;
      std::error_code ignored;
      std::filesystem::remove_all(aside, ignored);
    }
    flock(lock, LOCK_UN);
    close(lock);
    return ready &&
           WaitFor(Spawn({"cp", "-a", stem, Data}, Directory + "/copy.log", false), std::chrono::seconds(60)) == 0;
  }

  bool MakeOwnedDirectory(const std::string &path) const {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (mkdir(path.c_str(), 0700) != 0)
      return false;
    return geteuid() != 0 || chown(path.c_str(), Uid, Gid) == 0;
  }

  // Starts a program (as the server's user when root and `asServerUser`)
  // with its output in `log`; it gets SIGQUIT when this process ends.
  pid_t Spawn(const std::vector<std::string> &arguments, const std::string &log, bool asServerUser = true) const {
    std::vector<char *> argv;
    for (const auto &argument : arguments)
      argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const bool drop = geteuid() == 0 && asServerUser;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0)
      return child;
    // The child: only async-signal-safe calls until exec.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (drop && (setgroups(0, nullptr) != 0 || setgid(Gid) != 0 || setuid(Uid) != 0))
      _exit(126);
    prctl(PR_SET_PDEATHSIG, SIGQUIT);  // after setuid, which clears it
    if (getppid() != parent)
      _exit(125);
    execv(argv[0], argv.data());
    execvp(argv[0], argv.data());
    _exit(127);
  }

  // The exit status, or -1 after killing a program that overran.
  static int WaitFor(pid_t child, std::chrono::seconds limit) {
    if (child <= 0)
      return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool Reaped(std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    do {
      if (waitpid(Server, &status, WNOHANG) != 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  static std::string Tail(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
  }

  std::string Bin, Directory, Data, Problem;
  uid_t Uid = 0;
  gid_t Gid = 0;
  pid_t Server = -1;
};
