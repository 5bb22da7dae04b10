// The main window: starts the engine when first shown (after the
// configuration dialog when there is no configuration file yet), polls it
// every 100 ms, refreshes the device list and the counters every 3 seconds,
// opens the feedback dialog from the list, and shuts the engine down when it
// closes. It also closes by itself when the engine stops (a "quit" on the
// console, SIGINT, SIGTERM).
#pragma once

#include <QMainWindow>
#include <QString>

#include "gui/ConfigurationDialog.h"
#include "gui/EngineCalls.h"

class QLabel;
class QTableView;
class QTimer;
class TAboutDialog;
class TConsoleBridge;
class TConsolePanel;
class TDeviceListModel;
class TFeedbackDialog;

class TMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int PollIntervalMs = 100;
  static constexpr int UpdateIntervalMs = 3000;

  // console may be null (no console in the window). configPath is the file
  // the engine reads and the configuration dialog writes.
  TMainWindow(TEngineCalls engine, TConsoleBridge *console,
              TConfigurationDialog::TAdapterLister adapters = ListCaptureAdapters, QString configPath = "scanner.conf",
              QWidget *parent = nullptr);
  ~TMainWindow() override;

  bool IsEngineRunning() const { return EngineRunning; }

  // The timers' work; public so tests can step them.
  void PollingTimer();
  void UpdateListTimer();
  // Opens the feedback dialog for a row of the list and sends its answer.
  void ShowFeedback(int row);

  TDeviceListModel *Model() const { return ListModel; }
  QTableView *DeviceList() const { return List; }
  TFeedbackDialog *FeedbackDialog() const { return Feedback; }
  TConfigurationDialog *ConfigurationDialog() const { return Configuration; }
  TAboutDialog *AboutDialog() const { return About; }
  TConsolePanel *ConsolePanel() const { return Console; }
  QTimer *Polling() const { return PollTimer; }
  QTimer *UpdateList() const { return UpdateTimer; }
  QString CounterText(const char *name) const;  // "AddressesScanned", "DevicesFound", ...

 signals:
  // The window has closed (the engine is shut down by then).
  void Closed();

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void FormShow();
  void StartEngine();
  void ShowError(const char *text, bool onStandardOutput);
  void MakeMenus();
  QWidget *MakeStatusPanel();
  QTableView *MakeDeviceList();
  QLabel *MakeCounter(const char *name);

  TEngineCalls Engine;
  TConsoleBridge *Bridge;
  TConfigurationDialog *Configuration;
  QString ConfigPath;
  bool EngineRunning = false;
  bool Shown = false;
  TDeviceListModel *ListModel;
  QTableView *List;
  TFeedbackDialog *Feedback;
  TAboutDialog *About;
  TConsolePanel *Console = nullptr;
  QLabel *ImproveLink = nullptr;
  QTimer *PollTimer;
  QTimer *UpdateTimer;
};
