// kelvane-window: the engine in a desktop window. Shows the splash, brings
// the engine's console into the window, and runs the main window until it
// closes (which shuts the engine down).
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "engine/Tollard.h"
#include "gui/ConsoleBridge.h"
#include "gui/MainWindow.h"
#include "gui/SplashWindow.h"
#include "gui/StartCheck.h"

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("kelvane-window %s\n", EngineVersion);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    printf(
        "Usage: kelvane-window\n\n"
        "Runs the engine with the configuration \"scanner.conf\" of the working directory\n"
        "(asked for on the first start) and shows its devices in a window. Capturing needs\n"
        "root, or the capabilities CAP_NET_RAW and CAP_NET_ADMIN.\n");
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName("Kelvane");
  // Without the right to capture the engine could only fail: say what to do.
  if (const int refused = TStartCheck::Refuse(nullptr, TStartCheck::CanCapture(), argv[0]))
    return refused;
  // The splash may still be up when the main window closes.
  QApplication::setQuitOnLastWindowClosed(false);

  TConsoleBridge console;
  console.CaptureOutput();
  TMainWindow window(TEngineCalls::Real(), &console);
  TSplashWindow splash;
  QObject::connect(&window, &TMainWindow::Closed, &application, &QCoreApplication::quit, Qt::QueuedConnection);
  splash.show();
  splash.repaint();
  window.show();
  splash.raise();
  const int status = QApplication::exec();
  console.Restore();
  return status;
}
