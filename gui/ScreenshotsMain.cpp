// kelvane-window-shots: pictures of the window and its dialogs, as PNG files.
//   kelvane-window-shots OUTDIR               an office network made up in memory
//   kelvane-window-shots OUTDIR --engine SECS  the real engine with ./scanner.conf,
//                                             pictured after SECS seconds
// In the made-up network one device carries a suggested correction and one
// a confirmation. With the engine, the first classified device that is not
// drawn pink gets a correction sent to the service, as a user would.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gui/EngineCalls.h"
#include "gui/AboutDialog.h"
#include "gui/ConfigurationDialog.h"
#include "gui/ConsoleBridge.h"
#include "gui/ConsolePanel.h"
#include "gui/DeviceDetailDialog.h"
#include "gui/EvidenceSections.h"
#include "gui/StatusLine.h"
#include "gui/DeviceListModel.h"
#include "gui/FeedbackDialog.h"
#include "gui/MainWindow.h"
#include "gui/SplashWindow.h"
#include "gui/SyntheticDevices.h"

namespace {

void Settle(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
}

bool Save(QWidget *widget, const QString &directory, const char *name) {
  Settle(300);
  const QString path = directory + "/" + name;
  const bool saved = widget->grab().save(path);
  printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

std::vector<TCaptureAdapterInfo> LabAdapters() {
  return {{"kv-agent0", "Lab agent interface (kv-agent0)", "198.18.1.2", "255.255.255.0"},
          {"lo", "Loopback", "127.0.0.1", "255.0.0.0"}};
}

const char *const SyntheticConsole =
    "Welcome to Tollard 2.5.0.12602\n"
    "Dec 14 03:30:01 GMT -- Starting Tollard 2.5.0.12602.\n"
    "Dec 14 03:30:01 GMT -- Tollard 2.5.0.12602 is starting.\n"
    "Dec 14 03:30:01 GMT -- Communication thread has started.\n"
    "Dec 14 03:30:01 GMT -- Packet capture thread has started.\n"
    "Dec 14 03:30:02 GMT -- New device: 198.18.1.20 (02:4B:56:00:01:14).\n"
    "Dec 14 03:30:09 GMT -- 198.18.1.20:554 (TCP) is open.\n";

// The first row with a classification whose row is not pink.
int PlainClassifiedRow(const TDeviceListModel &model) {
  for (int row = 0; row < model.rowCount(); ++row) {
    const TDeviceDetail detail = model.DetailAt(row);
    if (detail.Score > 0 && !TDeviceListModel::RowBackground(detail.ClassText).isValid())
      return row;
  }
  return -1;
}

// The row whose device has evidence of the most forms.
int RichestRow(TMainWindow &window) {
  int best = 0;
  size_t bestForms = 0;
  for (int row = 0; row < window.Model()->rowCount(); ++row) {
    TNetworkDevice *device = window.Model()->DeviceAt(row);
    if (device == nullptr)
      continue;
    const size_t forms = TEvidenceSections::Arrange(device->GetEvidence()).size();
    if (forms > bestForms)
      best = row, bestForms = forms;
  }
  return best;
}

int Shoot(const QString &directory, bool engineMode, int engineSeconds) {
  TSyntheticDevices synthetic;
  for (const TSyntheticDevices::TEntry &entry : TSyntheticDevices::OfficeNetwork())
    synthetic.Add(entry);
  synthetic.AddOfficeEvidence();
  QTemporaryDir scratch;
  const QString configPath = engineMode ? QString("scanner.conf") : scratch.filePath("scanner.conf");
  if (!engineMode) {
    QFile config(configPath);
    config.open(QIODevice::WriteOnly);  // only its existence matters to the window
  }
  TConsoleBridge console;
  if (engineMode)
    console.CaptureOutput();
  TMainWindow window(engineMode ? TEngineCalls::Real() : synthetic.Calls(), &console,
                     engineMode ? TConfigurationDialog::TAdapterLister(ListCaptureAdapters) : LabAdapters, configPath);
  window.show();
  Settle(engineMode ? engineSeconds * 1000 : 500);
  if (!window.IsEngineRunning()) {
    fprintf(stderr, "the engine did not start\n");
    return 1;
  }
  window.UpdateListTimer();
  TDeviceListModel *model = window.Model();
  const int corrected = PlainClassifiedRow(*model);
  if (corrected >= 0) {
    TNetworkDevice *device = model->DeviceAt(corrected);
    const TDeviceDetail detail = model->DetailAt(corrected);
    if (engineMode)
      TEngineCalls::Real().SendFeedback(device, detail.VendorText, detail.ModelText + " (corrected)");
    model->SetFeedbackState(corrected, TDeviceListModel::CorrectedFeedback);
  }
  if (!engineMode) {
    model->SetFeedbackState(1, TDeviceListModel::ConfirmedFeedback);
    window.ConsolePanel()->AppendOutput(SyntheticConsole);
    window.StatusLine()->TakeOutput(SyntheticConsole);
  }
  window.DeviceList()->selectRow(3);
  bool ok = Save(&window, directory, "main-window.png");

  // The detail view of the device with the most forms of evidence (the
  // camera, in the made-up network).
  window.ShowDetail(RichestRow(window));
  ok = Save(window.DetailDialog(), directory, "device-detail.png") && ok;
  window.DetailDialog()->hide();

  window.FilterBox()->setText("printer");
  ok = Save(&window, directory, "main-window-filtered.png") && ok;
  window.FilterBox()->clear();

  const int pink = [&] {
    for (int row = 0; row < model->rowCount(); ++row)
      if (TDeviceListModel::RowBackground(model->DetailAt(row).ClassText).isValid())
        return row;
    return 0;
  }();
  const TDeviceDetail detail = model->DetailAt(pink);
  TFeedbackDialog *feedback = window.FeedbackDialog();
  feedback->SetDevice(QString::fromStdString(detail.IPText), QString::fromStdString(detail.MacText), QString(),
                      QString::fromStdString(detail.VendorText), QString::fromStdString(detail.ModelText),
                      detail.ClassText);
  feedback->show();
  ok = Save(feedback, directory, "feedback-dialog.png") && ok;
  feedback->ClassifyButton()->click();
  ok = Save(feedback, directory, "feedback-dialog-correction.png") && ok;
  feedback->hide();

  TConfigurationDialog *configuration = window.ConfigurationDialog();
  configuration->show();
  ok = Save(configuration, directory, "configuration-dialog.png") && ok;
  // Its service check: what the user reads when the service is not there.
  configuration->CheckService();
  ok = Save(configuration, directory, "configuration-dialog-checked.png") && ok;
  configuration->hide();

  window.AboutDialog()->show();
  ok = Save(window.AboutDialog(), directory, "about.png") && ok;
  window.AboutDialog()->hide();

  TSplashWindow splash;
  splash.show();
  ok = Save(&splash, directory, "splash.png") && ok;
  splash.hide();

  window.close();  // shuts the engine down in engine mode
  console.Restore();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--engine") == 0)) {
    fprintf(stderr, "usage: %s OUTDIR [--engine SECONDS]\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName("Kelvane");
  QDir().mkpath(argv[1]);
  const bool engineMode = argc == 4;
  return Shoot(QDir(argv[1]).absolutePath(), engineMode, engineMode ? atoi(argv[3]) : 0);
}
