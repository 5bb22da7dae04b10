// main() of the window's test programs: a QApplication on the offscreen
// platform, then the GoogleTest cases.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>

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
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  if (ownRuntimeDir)
    rmdir(runtimeDir);
  return status;
}
