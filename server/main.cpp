// kelvane-classifyd: the classification service. Runs until SIGINT or SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "server/ClassificationService.h"
#include "server/PostgresConnection.h"
#include "server/ServerOptions.h"
#include "server/SoapServer.h"

int main(int argc, char **argv) {
  try {
    // Arguments after the program name; a parse error throws and ends the process with status 1
    // through the catch below.
    const auto options = TServerOptions::Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (options.ShowHelp) {
      std::fputs(TServerOptions::Usage().c_str(), stdout);
      return 0;
    }
    if (options.ShowVersion) {
      std::puts(TClassificationService::ServerVersion().c_str());
      return 0;
    }
    // The signals are taken by sigwait below, not by whichever thread runs.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Set before the service and server exist, so any thread made after this inherits the mask and
    // the two signals stay pending until sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Only a warning: startup goes on with the password in place.
    if (TPostgresConnection::HoldsPassword(options.Service.Postgres.Connection))
      std::fputs(
          "kelvane-classifyd: warning: the PostgreSQL connection string holds a password, which every local "
          "user can read in the process list; keep it in ~/.pgpass (or the file PGPASSFILE names)\n",
          stderr);
    TClassificationService service(options.Service);
    std::printf("kelvane-classifyd: feedback store: %s\n", service.GetStoreStatus().Store.c_str());
    for (const auto &warning : service.GetClassifier().GetKnowledge()->GetWarnings())
      std::fprintf(stderr, "kelvane-classifyd: skipped rule file: %s\n", warning.c_str());
    TSoapServer server(service, options.Server);
    server.Start();
    // Only listeners with a port of 0 or more are reported.
    if (server.GetHttpsPort() >= 0)
      std::printf("kelvane-classifyd: HTTPS on %s:%d\n", options.Server.HttpsHost.c_str(), server.GetHttpsPort());
    if (server.GetHttpPort() >= 0)
      std::printf("kelvane-classifyd: HTTP on 127.0.0.1:%d\n", server.GetHttpPort());
    // Flushed so the startup lines reach a pipe or log file before the process blocks, possibly
    // for a long time.
    std::fflush(stdout);

    int signal = 0;
    // Blocks until SIGINT or SIGTERM arrives; the signal's number lands in signal.
    sigwait(&stopSignals, &signal);
    std::printf("kelvane-classifyd: stopping (signal %d)\n", signal);
    // Locals are destroyed in reverse order, so server goes before the service it was given.
    server.Stop();
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kelvane-classifyd: %s\n", e.what());
    return 1;
  }
}
