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
class QLineEdit;
class QTableView;
class QTimer;
class TAboutDialog;
class TConsoleBridge;
class TConsolePanel;
class TDeviceDetailDialog;
class TStatusLine;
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
  // Opens the detail view of a row's device (a double click on the row,
  // Enter, or Device > Details).
  void ShowDetail(int row);
  // Settings > Configuration: the configuration dialog again; saved, it
  // starts the engine when it is not running yet.
  void ShowConfiguration();

  TDeviceListModel *Model() const { return ListModel; }
  QTableView *DeviceList() const { return List; }
  TFeedbackDialog *FeedbackDialog() const { return Feedback; }
  TConfigurationDialog *ConfigurationDialog() const { return Configuration; }
  TAboutDialog *AboutDialog() const { return About; }
  TDeviceDetailDialog *DetailDialog() const { return Details; }
  TConsolePanel *ConsolePanel() const { return Console; }
  QTimer *Polling() const { return PollTimer; }
  QTimer *UpdateList() const { return UpdateTimer; }
  QString CounterText(const char *name) const;  // "AddressesScanned", "DevicesFound", ...
  QLineEdit *FilterBox() const { return Filter; }
  TStatusLine *StatusLine() const { return Status; }
  // Hides the rows that do not hold every word of the filter box (in any
  // column, as shown, case ignored).
  void ApplyFilter();
  // Columns as wide as their contents, the room left over shared by Vendor,
  // Model and Class; once the user has sized a column by hand, only
  // columns too narrow for their contents are widened.
  void FitColumns();
  // The width a column's cells and title need.
  int ColumnContentWidth(int column) const;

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
  QWidget *MakeFilterBar();
  QWidget *MakeLegend();
  QLabel *MakeCounter(const char *name);
  int SelectedRow() const;

  TEngineCalls Engine;
  TConsoleBridge *Bridge;
  TConfigurationDialog *Configuration;
  QString ConfigPath;
  bool EngineRunning = false;
  bool Shown = false;
  TDeviceListModel *ListModel;
  QTableView *List = nullptr;
  TFeedbackDialog *Feedback;
  TAboutDialog *About;
  TDeviceDetailDialog *Details;
  TConsolePanel *Console = nullptr;
  QLabel *ImproveLink = nullptr;
  QLineEdit *Filter = nullptr;
  TStatusLine *Status = nullptr;
  QLabel *FilterCount = nullptr;
  bool Fitting = false;     // FitColumns is sizing the sections
  bool FitPending = false;  // a FitColumns is queued
  bool UserSized = false;   // the user has sized a column
  QTimer *PollTimer;
  QTimer *UpdateTimer;
};
