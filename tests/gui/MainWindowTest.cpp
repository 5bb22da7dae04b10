// The main window over a scripted engine: start-up with and without a
// configuration file, start failures, polling and closing, the counters,
// the feedback dialog's answers, menus and links.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "gui/ConfigurationDialog.h"
#include "gui/ConsoleBridge.h"
#include "gui/ConsolePanel.h"
#include <QComboBox>
#include "gui/DeviceListModel.h"
#include "gui/FeedbackDialog.h"
#include "gui/MainWindow.h"
#include "gui/SyntheticDevices.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// A scripted engine over a synthetic table that records what the window
// asked of it.
struct TScriptedEngine {
  // Answers every data query of the window from its synthetic table; Calls() replaces only the
  // start, poll, shutdown and feedback entries.
  TSyntheticDevices Devices;
  // A copy of argv as strings, taken on each Main call, so the test can compare it after the call
  // has returned.
  std::vector<std::string> MainArguments;
  int MainCalls = 0;
  int PollCalls = 0;
  int ShutdownCalls = 0;
  bool MainResult = true;
  // Poll returning false means the engine has stopped, as after "quit" on its console; the window
  // then closes and shuts the engine down.
  bool PollResult = true;
  std::string MainError;              // raised by Main when set
  std::string PollError;              // raised by Poll when set
  std::vector<std::string> Feedback;  // "ip vendor/model" or "ip correct"

  // The lambdas capture this, so the engine must outlive any window made from these calls. The
  // windows are locals in the test bodies and go before the fixture does.
  TEngineCalls Calls() {
    TEngineCalls calls = Devices.Calls();
    calls.Main = [this](int argc, char **argv) {
      ++MainCalls;
      MainArguments.assign(argv, argv + argc);
      if (!MainError.empty())
        throw std::runtime_error(MainError);
      return MainResult;
    };
    calls.Poll = [this] {
      ++PollCalls;
      if (!PollError.empty())
        throw std::runtime_error(PollError);
      return PollResult;
    };
    calls.Shutdown = [this] { ++ShutdownCalls; };
    // The feedback entries capture nothing and write to the shared static record, which is cleared
    // on each Calls(), so each window starts with an empty record.
    calls.SendFeedback = [](TNetworkDevice *device, const std::string &vendor, const std::string &model) {
      Recorded().push_back(device->GetIPAddress().ToString() + " " + vendor + "/" + model);
    };
    calls.SendCorrectFeedback = [](TNetworkDevice *device) {
      Recorded().push_back(device->GetIPAddress().ToString() + " correct");
    };
    calls.SetUserClass = [](TNetworkDevice *device, const std::string &className) {
      Recorded().push_back(device->GetIPAddress().ToString() + " class " + className);
    };
    Recorded().clear();
    return calls;
  }
  // One record for the whole program, read after the window's dialogs have closed.
  static std::vector<std::string> &Recorded() {
    static std::vector<std::string> recorded;
    return recorded;
  }
};

// The single adapter offered by every window's configuration dialog.
std::vector<TCaptureAdapterInfo> OneAdapter() { return {{"kv-test0", "Test adapter", "198.18.1.2", "255.255.255.0"}}; }

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    ConfigPath = Dir.filePath("scanner.conf");
  }
  // With this file present the window starts the engine at once; tests that skip it get the
  // configuration dialog first.
  void WriteConfig() {
    QFile file(ConfigPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("iface=kv-test0\n");
  }
  std::unique_ptr<TMainWindow> MakeWindow(TConsoleBridge *console = nullptr) {
    // The console may be null; the adapter source and the path go to the configuration dialog the
    // window opens.
    auto window = std::make_unique<TMainWindow>(Engine.Calls(), console, OneAdapter, ConfigPath);
    return window;
  }
  // Shows the window and lets its start-up run.
  void ShowAndStart(TMainWindow &window) {
    window.show();
    // Start-up runs from the event loop after show(), so the short wait lets it happen before the
    // checks.
    QTest::qWait(50);
  }

  QTemporaryDir Dir;
  QString ConfigPath;
  TScriptedEngine Engine;
};

}  // namespace

TEST_F(MainWindowTest, CaptionSizeTimersAndMenus) {
  WriteConfig();
  auto window = MakeWindow();
  EXPECT_EQ(window->windowTitle(), "Ostrell Kelvane");
  // 870 x 575, widened to show every column when the screen has room.
  EXPECT_EQ(window->height(), 575);
  EXPECT_GE(window->width(), 870);
  const QTableView *list = window->DeviceList();
  // The width check only holds when the screen is wide enough for the widened window.
  if (window->screen()->availableGeometry().width() >= window->width()) {
    EXPECT_LE(list->horizontalHeader()->length(), list->viewport()->width());
  }
  EXPECT_EQ(window->Polling()->interval(), 100);
  EXPECT_EQ(window->UpdateList()->interval(), 3000);
  QStringList menus;
  for (QAction *menu : window->menuBar()->actions()) {
    QStringList items;
    // A separator has no text, so it is listed as "-".
    for (QAction *item : menu->menu()->actions())
      items << (item->isSeparator() ? "-" : item->text());
    menus << menu->text() + ": " + items.join(", ");
  }
  EXPECT_EQ(menus, QStringList({"&File: E&xit", "&Settings: &Configuration...", "&Device: &Details..., &Feedback...",
                                "&Help: Learn About Kelvane, -, &About Kelvane..."}));
}

TEST_F(MainWindowTest, ExistingConfigurationStartsTheEngineWithItsFile) {
  WriteConfig();
  auto window = MakeWindow();
  ShowAndStart(*window);
  EXPECT_TRUE(window->IsEngineRunning());
  // The engine gets a program name, then -c with the configuration path, as it would on a command
  // line.
  EXPECT_EQ(Engine.MainArguments, (std::vector<std::string>{"kelvane-window", "-c", ConfigPath.toStdString()}));
  // About three and a half 100 ms intervals, so at least two polls must have run.
  QTest::qWait(350);
  EXPECT_GE(Engine.PollCalls, 2) << "the 100 ms poll runs";
}

TEST_F(MainWindowTest, MissingConfigurationAsksForItFirstAndStartsOnOK) {
  auto window = MakeWindow();
  bool asked = false;
  // Registered before start-up, so its 10 ms timer is already polling when start-up blocks in the
  // dialog's exec(). Main has not been called at that point.
  AnswerNextModal<TConfigurationDialog>([&](TConfigurationDialog *dialog) {
    asked = true;
    EXPECT_EQ(Engine.MainCalls, 0) << "the engine waits for the configuration";
    dialog->OKButton()->click();
  });
  ShowAndStart(*window);
  // OK returns from the dialog's exec() and start-up continues afterwards, which may take longer
  // than ShowAndStart's short wait.
  ASSERT_TRUE(WaitFor([&] { return window->IsEngineRunning(); }));
  EXPECT_TRUE(asked);
  EXPECT_TRUE(QFile::exists(ConfigPath));
  EXPECT_EQ(Engine.MainCalls, 1);
}

TEST_F(MainWindowTest, CancelledConfigurationLeavesTheEngineStoppedAndTheWindowOpen) {
  auto window = MakeWindow();
  AnswerNextModal<TConfigurationDialog>([](TConfigurationDialog *dialog) { dialog->reject(); });
  ShowAndStart(*window);
  QTest::qWait(300);
  EXPECT_EQ(Engine.MainCalls, 0);
  EXPECT_FALSE(window->IsEngineRunning());
  EXPECT_TRUE(window->isVisible());
  // No poll ran even though the window stayed open for 300 ms.
  EXPECT_EQ(Engine.PollCalls, 0) << "the timers do nothing without an engine";
  // Closing now ends at once, with no shutdown.
  EXPECT_TRUE(window->close());
  EXPECT_EQ(Engine.ShutdownCalls, 0);
}

TEST_F(MainWindowTest, StartErrorIsPrintedAndShown) {
  WriteConfig();
  Engine.MainError = "Unable to continue";
  TMessageCatcher messages;
  TConsoleBridge console;
  // Redirects standard output, so what the window prints is read back through TakeOutput.
  ASSERT_TRUE(console.CaptureOutput());
  auto window = MakeWindow(&console);
  ShowAndStart(*window);
  EXPECT_FALSE(window->IsEngineRunning());
  EXPECT_EQ(messages.Texts, QStringList({"Unable to continue"}));
  QString printed;
  // Output may arrive in pieces, so the text is gathered until a whole line is there.
  WaitFor([&] { return (printed += console.TakeOutput()).contains('\n'); });
  console.Restore();
  EXPECT_TRUE(printed.contains("Error: Unable to continue\n")) << printed.toStdString();
}

TEST_F(MainWindowTest, EngineThatDoesNotStartIsNotReported) {
  WriteConfig();
  // Main returns false without throwing, which the window treats as a quiet failure.
  Engine.MainResult = false;
  TMessageCatcher messages;
  auto window = MakeWindow();
  ShowAndStart(*window);
  EXPECT_FALSE(window->IsEngineRunning());
  EXPECT_TRUE(messages.Texts.isEmpty());
}

TEST_F(MainWindowTest, WindowClosesWhenTheEngineStopsAndShutsItDownOnce) {
  WriteConfig();
  auto window = MakeWindow();
  QSignalSpy closed(window.get(), &TMainWindow::Closed);
  ShowAndStart(*window);
  // Set after start-up, so the next 100 ms poll reports the stop.
  Engine.PollResult = false;  // "quit" on the console
  ASSERT_TRUE(WaitFor([&] { return closed.count() > 0; }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Engine.ShutdownCalls, 1);
  EXPECT_FALSE(window->IsEngineRunning());
  // Two more poll intervals pass, and shutdown is still counted once, so the stopped timers do not
  // call it again.
  QTest::qWait(250);
  EXPECT_EQ(Engine.ShutdownCalls, 1);
}

TEST_F(MainWindowTest, PollErrorIsShownAndTheEngineKeepsRunning) {
  WriteConfig();
  TMessageCatcher messages;
  auto window = MakeWindow();
  ShowAndStart(*window);
  Engine.PollError = "queue broken";
  // Calls the poll handler directly, so the error message is there synchronously.
  window->PollingTimer();
  EXPECT_EQ(messages.Texts, QStringList({"queue broken"}));
  EXPECT_TRUE(window->IsEngineRunning());
}

TEST_F(MainWindowTest, RefreshFillsTheListAndTheCounters) {
  for (const TSyntheticDevices::TEntry &entry : TSyntheticDevices::OfficeNetwork())
    Engine.Devices.Add(entry);
  WriteConfig();
  auto window = MakeWindow();
  ShowAndStart(*window);
  // Refreshes the list now instead of waiting for the 3000 ms timer.
  window->UpdateListTimer();
  EXPECT_EQ(window->Model()->rowCount(), static_cast<int>(TSyntheticDevices::OfficeNetwork().size()));
  // The counters show what the synthetic table reports, and the found count matches the rows
  // listed.
  EXPECT_EQ(window->CounterText("AddressesScanned"), "508");
  EXPECT_EQ(window->CounterText("DevicesFound"), QString::number(window->Model()->rowCount()));
  EXPECT_EQ(window->CounterText("ThreadsActive"), "3");
  EXPECT_EQ(window->CounterText("PendingProbes"), "17");
}

TEST_F(MainWindowTest, ThreeHeaderClicksSortAscendingDescendingThenClearTheIndicator) {
  for (const char *ip : {"192.168.1.1", "10.0.0.1", "0.0.0.0"})
    Engine.Devices.Add({ip, "02:00:00:00:00:01", "", "", "", 0});
  WriteConfig();
  auto window = MakeWindow();
  ShowAndStart(*window);
  window->UpdateListTimer();
  QHeaderView *header = window->DeviceList()->horizontalHeader();
  auto clickIPHeader = [&] {
    // The click lands 10 pixels into the IP section, halfway down the header.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(TDeviceListModel::IPColumn) + 10, header->height() / 2));
  };
  auto ips = [&] {
    QStringList texts;
    for (int row = 0; row < window->Model()->rowCount(); ++row)
      texts << window->Model()->index(row, 0).data().toString();
    return texts;
  };
  // -1 means no sort indicator is shown.
  EXPECT_EQ(header->sortIndicatorSection(), -1);
  clickIPHeader();
  EXPECT_EQ(header->sortIndicatorSection(), 0);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_EQ(ips(), QStringList({"0.0.0.0", "10.0.0.1", "192.168.1.1"}));
  clickIPHeader();
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(ips(), QStringList({"192.168.1.1", "10.0.0.1", "0.0.0.0"}));
  clickIPHeader();
  EXPECT_EQ(header->sortIndicatorSection(), -1) << "no glyph after the third click";
  // The third click clears only the indicator; the rows keep the last order.
  EXPECT_EQ(ips(), QStringList({"192.168.1.1", "10.0.0.1", "0.0.0.0"})) << "rows stay descending";
}

TEST_F(MainWindowTest, FeedbackCellOpensTheDialogAndSendsTheAnswer) {
  Engine.Devices.Add({"198.18.1.20", "02:00:00:00:01:14", "Axis", "M3045-V", "camera", 83});
  Engine.Devices.Add({"198.18.1.10", "02:00:00:00:01:0A", "HP", "LaserJet", "printer", 80});
  Engine.Devices.Add({"198.18.1.60", "02:00:00:00:01:3C", "", "", "", 0});
  WriteConfig();
  auto window = MakeWindow();
  ShowAndStart(*window);
  window->UpdateListTimer();
  QTableView *list = window->DeviceList();
  // Clicks the centre of the row's feedback cell.
  auto clickFeedback = [&](int row) {
    const QRect cell = list->visualRect(window->Model()->index(row, TDeviceListModel::FeedbackColumn));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  };

  // Confirm the camera.
  AnswerNextModal<TFeedbackDialog>([](TFeedbackDialog *dialog) {
    // The vendor and model fields start filled from the device's classification.
    EXPECT_EQ(dialog->ActualVendor(), "Axis");
    EXPECT_EQ(dialog->ActualModel(), "M3045-V");
    dialog->CorrectButton()->click();
  });
  // The click returns only after the modal dialog closes, so the cell is checked after the answer.
  clickFeedback(0);
  EXPECT_EQ(window->Model()->index(0, TDeviceListModel::FeedbackColumn).data().toString(), "Correct");

  // Correct the printer.
  AnswerNextModal<TFeedbackDialog>([](TFeedbackDialog *dialog) {
    // The box shows the words for the device's class identifier, and the class is not marked as
    // changed while it is left as it is.
    EXPECT_EQ(dialog->ActualClassBox()->currentText(), "Printer or multifunction printer/copier");
    EXPECT_FALSE(dialog->ClassChanged());
    dialog->ClassifyButton()->click();
    dialog->ActualVendorEdit()->setText("Hewlett Packard");
    dialog->ActualModelEdit()->setText("LaserJet 4250n");
    dialog->OKButton()->click();
  });
  clickFeedback(1);
  EXPECT_EQ(window->Model()->index(1, TDeviceListModel::FeedbackColumn).data().toString(), "Suggested Correction");

  // Cancel on the unclassified device: its cell is empty but the dialog
  // opens, with empty vendor and model, and nothing is sent.
  bool opened = false;
  AnswerNextModal<TFeedbackDialog>([&](TFeedbackDialog *dialog) {
    opened = true;
    EXPECT_TRUE(dialog->ActualVendor().isEmpty());
    EXPECT_TRUE(dialog->ActualModel().isEmpty());
    dialog->reject();
  });
  // The cell is empty for an unclassified device, but the click still opens the dialog.
  clickFeedback(2);
  EXPECT_TRUE(opened);
  EXPECT_EQ(window->Model()->FeedbackStateAt(2), TDeviceListModel::NoFeedback);

  // Correct the camera's class: picked by its words, sent as its identifier
  // before the vendor and model that carry it to the service.
  AnswerNextModal<TFeedbackDialog>([](TFeedbackDialog *dialog) {
    EXPECT_EQ(dialog->ActualClassBox()->currentText(), "IP camera or web cam");
    dialog->ClassifyButton()->click();
    dialog->ActualClassBox()->setCurrentText("Network or digital video recorder");
    dialog->OKButton()->click();
  });
  // Opens the dialog for row 0 directly, without a click.
  window->ShowFeedback(0);

  // The cancelled dialog added nothing. The class change sends the identifier, then the unchanged
  // vendor and model.
  EXPECT_EQ(TScriptedEngine::Recorded(),
            (std::vector<std::string>{"198.18.1.20 correct", "198.18.1.10 Hewlett Packard/LaserJet 4250n",
                                      "198.18.1.20 class nvr", "198.18.1.20 Axis/M3045-V"}));
}

TEST_F(MainWindowTest, FilterBoxHidesRowsWithoutEveryWordAndFollowsSorting) {
  for (const TSyntheticDevices::TEntry &entry : TSyntheticDevices::OfficeNetwork())
    Engine.Devices.Add(entry);
  WriteConfig();
  auto window = MakeWindow();
  ShowAndStart(*window);
  window->UpdateListTimer();
  QTableView *list = window->DeviceList();
  // Filtering hides rows in the view and leaves the model's rows in place, so hidden rows are
  // skipped here.
  auto shownIPs = [&] {
    QStringList ips;
    for (int row = 0; row < window->Model()->rowCount(); ++row)
      if (!list->isRowHidden(row))
        ips << window->Model()->index(row, TDeviceListModel::IPColumn).data().toString();
    return ips;
  };
  struct TCase {
    const char *Filter;
    QStringList IPs;
  };
  // Each word must appear somewhere in the row, case ignored, and a class matches by its shown
  // words and by its identifier.
  const TCase cases[] = {
      {"printer", {"198.18.1.10", "198.18.1.11"}},  // the class's words
      {"LASERJET", {"198.18.1.10"}},                // case ignored
      {"hp printer", {"198.18.1.10"}},              // every word, in any column
      {"wifi_ap", {"198.18.1.21"}},                 // the class's identifier
      {"02:4B:56:00:01:3C", {"198.18.1.60"}},       // an address
      {"198.18.2.", {"198.18.2.5"}},                //
      {"no such thing", {}},                        //
  };
  for (const TCase &c : cases) {
    window->FilterBox()->setText(c.Filter);
    EXPECT_EQ(shownIPs(), c.IPs) << c.Filter;
  }
  window->FilterBox()->setText("printer");
  // The count label shows the matching rows out of all the model's rows.
  EXPECT_EQ(window->findChild<QLabel *>("FilterCount")->text(),
            QString("2 of %1 devices").arg(window->Model()->rowCount()));
  // Sorting moves rows: the hidden ones are still the devices that do not match.
  window->Model()->sort(TDeviceListModel::IPColumn, Qt::DescendingOrder);
  // After the sort the hidden flags still follow the devices, not the row positions.
  EXPECT_EQ(shownIPs(), QStringList({"198.18.1.11", "198.18.1.10"}));
  // Devices found later obey the filter too.
  Engine.Devices.Add({"198.18.1.12", "", "Canon", "imageRUNNER", "printer", 70});
  Engine.Devices.Add({"198.18.1.13", "", "Canon", "EOS", "camera", 70});
  window->UpdateListTimer();
  // New rows are added after the sorted ones without sorting them in. Only the printer matches
  // "printer"; the camera is added but hidden.
  EXPECT_EQ(shownIPs(), QStringList({"198.18.1.11", "198.18.1.10", "198.18.1.12"}));
  window->FilterBox()->clear();
  EXPECT_EQ(shownIPs().size(), window->Model()->rowCount());
  // The count label is emptied when the filter is cleared.
  EXPECT_TRUE(window->findChild<QLabel *>("FilterCount")->text().isEmpty());
}

TEST_F(MainWindowTest, ColumnsFitTheirContentsAndShareTheRoomLeft) {
  Engine.Devices.Add({"198.18.1.10", "02:4B:56:00:01:0A", "Hewlett Packard Enterprise",
                      "LaserJet Pro M404dn with a long model name", "printer", 88});
  Engine.Devices.Add({"198.18.1.20", "02:4B:56:00:01:14", "Axis", "M3045-V", "wifi_soho_router", 83});
  WriteConfig();
  auto window = MakeWindow();
  // Resized before start-up, so the first column fit uses this width.
  window->resize(1200, 575);
  ShowAndStart(*window);
  window->UpdateListTimer();
  QTableView *list = window->DeviceList();
  QHeaderView *header = list->horizontalHeader();
  for (int column = 0; column < TDeviceListModel::ColumnCount; ++column)
    EXPECT_GE(header->sectionSize(column), window->ColumnContentWidth(column)) << "column " << column << " cut";
  EXPECT_EQ(header->length(), list->viewport()->width()) << "no empty room beside the columns";
  // Extra room goes to the text columns, so the vendor column is wider than its text.
  EXPECT_GT(header->sectionSize(TDeviceListModel::VendorColumn),
            window->ColumnContentWidth(TDeviceListModel::VendorColumn))
      << "the room left goes to the text columns";
  // Wider window, wider text columns.
  const int modelWidth = header->sectionSize(TDeviceListModel::ModelColumn);
  window->resize(1400, 575);
  // The wait lets the resize and relayout events run.
  QTest::qWait(50);
  EXPECT_GT(header->sectionSize(TDeviceListModel::ModelColumn), modelWidth);
  EXPECT_EQ(header->length(), list->viewport()->width());
  // A longer text in a cell widens its column at once.
  window->Model()->SetFeedbackState(0, TDeviceListModel::CorrectedFeedback);
  QTest::qWait(20);
  EXPECT_GE(header->sectionSize(TDeviceListModel::FeedbackColumn),
            window->ColumnContentWidth(TDeviceListModel::FeedbackColumn));
  EXPECT_EQ(header->length(), list->viewport()->width());
  // A column the user sized keeps its width on refresh.
  header->resizeSection(TDeviceListModel::VendorColumn, 400);
  // The refresh fits the columns again, but the width the user set is kept.
  window->UpdateListTimer();
  EXPECT_EQ(header->sectionSize(TDeviceListModel::VendorColumn), 400);
}

TEST_F(MainWindowTest, LegendExplainsThePinkRows) {
  WriteConfig();
  auto window = MakeWindow();
  auto *legend = window->findChild<QLabel *>("ColourLegend");
  ASSERT_NE(legend, nullptr);
  // The legend uses the camera rows' background colour by its name, so it matches the colour the
  // model paints.
  EXPECT_TRUE(legend->text().contains(TDeviceListModel::RowBackground("camera").name()));
  EXPECT_EQ(legend->toolTip(), TDeviceListModel::HighlightLegend);
}

TEST_F(MainWindowTest, ClicksOutsideTheFeedbackColumnOpenNothing) {
  Engine.Devices.Add({"198.18.1.20", "02:00:00:00:01:14", "Axis", "M3045-V", "camera", 83});
  WriteConfig();
  auto window = MakeWindow();
  ShowAndStart(*window);
  window->UpdateListTimer();
  QTableView *list = window->DeviceList();
  // Clicks every column to the left of the feedback column in the one row.
  for (int column = 0; column < TDeviceListModel::FeedbackColumn; ++column)
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(window->Model()->index(0, column)).center());
  // No dialog opened and nothing was sent.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(TScriptedEngine::Recorded().empty());
}

TEST_F(MainWindowTest, HelpMenuAndLinkOpenTheirPages) {
  WriteConfig();
  TLinkSettings settings;
  TLinkCatcher links;
  auto window = MakeWindow();
  // Help is the last menu. With the link settings its first two entries open the product page and
  // then the other product's page.
  QMenu *help = window->menuBar()->actions().last()->menu();
  help->actions()[0]->trigger();
  help->actions()[1]->trigger();
  QLabel *learnMore = nullptr;
  for (QLabel *label : window->findChildren<QLabel *>())
    if (label->text() == "Learn More")
      learnMore = label;
  ASSERT_NE(learnMore, nullptr);
  QTest::mouseClick(learnMore, Qt::LeftButton);
  // The Learn More label opens the other product's page too, so that page is opened twice.
  EXPECT_EQ(links.Opened, (std::vector<QUrl>{QUrl("https://kelvane.test/"), QUrl("https://maker.test/scanner/"),
                                             QUrl("https://maker.test/scanner/")}));
}

// Without settings nothing points to a made-up address: the product page is
// the README that comes with Kelvane, and links with nowhere to go are gone.
TEST_F(MainWindowTest, WithoutLinkSettingsOnlyTheShippedReadmeIsLinked) {
  WriteConfig();
  auto window = MakeWindow();
  // With no link settings the product page is a local file, which must exist.
  EXPECT_TRUE(TLinks::ProductPage().isLocalFile());
  EXPECT_TRUE(QFile::exists(TLinks::ProductPage().toLocalFile())) << TLinks::ProductPage().toString().toStdString();
  EXPECT_TRUE(TLinks::MakerHomePage().isEmpty());
  EXPECT_TRUE(TLinks::OtherProductPage().isEmpty());
  QStringList help;
  for (QAction *item : window->menuBar()->actions().last()->menu()->actions())
    help << item->text();
  // The separator's text is empty; no item points to the maker.
  EXPECT_EQ(help, QStringList({"Learn About Kelvane", "", "&About Kelvane..."}));
  for (QLabel *label : window->findChildren<QLabel *>()) {
    EXPECT_FALSE(label->text().contains(".example")) << label->text().toStdString();
    if (label->text() == "Learn More") {
      // Hidden within the window, since its link has nowhere to go.
      EXPECT_FALSE(label->isVisibleTo(window.get()));
    }
  }
}

TEST_F(MainWindowTest, ConsolePanelShowsOutputAndSendsCommands) {
  WriteConfig();
  TConsoleBridge console;
  ASSERT_TRUE(console.CaptureOutput());
  auto window = MakeWindow(&console);
  ShowAndStart(*window);
  ASSERT_NE(window->ConsolePanel(), nullptr);
  // Printed to standard output, which the bridge redirects into the console panel.
  printf("New device: 198.18.1.20 (02:00:00:00:01:14).\n");
  EXPECT_TRUE(
      WaitFor([&] { return window->ConsolePanel()->Output()->toPlainText().contains("New device: 198.18.1.20"); }));
  window->ConsolePanel()->Input()->setText("device list");
  // Return sends the input line to the engine's standard input, so the test reads it back from
  // that descriptor.
  QTest::keyClick(window->ConsolePanel()->Input(), Qt::Key_Return);
  char line[32] = {};
  // At most 31 bytes, so the buffer keeps a final zero.
  const ssize_t got = read(STDIN_FILENO, line, sizeof line - 1);
  console.Restore();
  // A failed or empty read gives an empty string.
  EXPECT_EQ(std::string(line, got > 0 ? static_cast<size_t>(got) : 0), "device list\n");
}

TEST_F(MainWindowTest, EngineStoppingWhileTheFeedbackDialogIsOpenClosesItAndSendsNothing) {
  Engine.Devices.Add({"198.18.1.20", "02:00:00:00:01:14", "Axis", "M3045-V", "camera", 83});
  WriteConfig();
  auto window = MakeWindow();
  ShowAndStart(*window);
  window->UpdateListTimer();
  bool leftOpen = false;
  AnswerNextModal<TFeedbackDialog>([&](TFeedbackDialog *dialog) {
    // The poll keeps running while the dialog is up; the engine stops now.
    Engine.PollResult = false;
    // A fallback: if the dialog is still open three seconds later, this accepts it and marks it
    // left open. The dialog is the context, so the timer is dropped if the dialog is destroyed
    // first.
    QTimer::singleShot(3000, dialog, [&leftOpen, dialog] {
      leftOpen = true;
      dialog->accept();
    });
  });
  // Returns once the dialog is gone, which here is the window closing it after the engine stopped.
  window->ShowFeedback(0);
  EXPECT_FALSE(leftOpen) << "the window closed without closing the dialog";
  EXPECT_EQ(Engine.ShutdownCalls, 1);
  // No answer reached the engine, and the row shows no feedback.
  EXPECT_TRUE(TScriptedEngine::Recorded().empty());
  EXPECT_EQ(window->Model()->FeedbackStateAt(0), TDeviceListModel::NoFeedback);
}
