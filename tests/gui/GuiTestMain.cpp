// main() of the window's test programs: a QApplication on the offscreen
// platform, then the GoogleTest cases.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <QApplication>
#include <QSettings>

// Read by ThreadSanitizer, when the program is built with it. Debian's Qt
// is not built with TSan, so the synchronisation between Qt's own threads
// (its thread pool, for one) is invisible to it and shows as races inside
// Qt's libraries; those are left out. Races in our code are still reported
// unless a Qt frame is on the stack.
extern "C" const char *__tsan_default_suppressions() {
  return "race:libQt6Core.so\n"
         "race:libQt6Gui.so\n"
         "race:libQt6Widgets.so\n";
}

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt wants a private runtime directory; one per test run.
  char runtimeDir[] = "/tmp/kelvane-gui-test-XXXXXX";
  const bool ownRuntimeDir = getenv("XDG_RUNTIME_DIR") == nullptr && mkdtemp(runtimeDir) != nullptr;
  if (ownRuntimeDir)
    setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
  int status;
  {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Kelvane");
    // The window's settings (links) of the tests, never the user's.
    if (ownRuntimeDir)
      QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, runtimeDir);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  if (ownRuntimeDir) {
    unlink((std::string(runtimeDir) + "/Kelvane/kelvane-window.conf").c_str());
    rmdir((std::string(runtimeDir) + "/Kelvane").c_str());
    rmdir(runtimeDir);
  }
  return status;
}
