/*
 * Builds the main window around the device list and drives the engine through the replaceable
 * TEngineCalls. Construction wires the list model to the engine's device calls, lays out counters,
 * filter bar and table, creates the dialogs and starts two timers. The first showing runs
 * FormShow, which starts the engine directly when a configuration file exists, or else after the
 * configuration dialog is accepted. While EngineRunning is set, the poll timer drives the engine
 * and the update timer refreshes list, filter, widths and counters. Closing shuts the engine down
 * and freezes the model.
 */
#include "gui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QStyle>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "gui/AboutDialog.h"
#include "gui/ConsoleBridge.h"
#include "gui/ClassNames.h"
#include "gui/ConsolePanel.h"
#include "gui/DeviceDetailDialog.h"
#include "gui/DeviceListDelegate.h"
#include "gui/DeviceListModel.h"
#include "gui/FeedbackDialog.h"
#include "gui/Links.h"
#include "gui/Messages.h"
#include "gui/ShutdownPanel.h"
#include "gui/StatusLine.h"

namespace {

// The text colour of the "Learn More" label in the status panel.
const QColor LinkColour(0x00, 0x33, 0x99);  // a dark blue
const char *const ProgramName = "kelvane-window";

}  // namespace

TMainWindow::TMainWindow(TEngineCalls engine, TConsoleBridge *console, TConfigurationDialog::TAdapterLister adapters,
                         QString configPath, QWidget *parent)
    : QMainWindow(parent), Engine(std::move(engine)), Bridge(console), ConfigPath(std::move(configPath)) {
  setWindowTitle("Ostrell Kelvane");
  resize(870, 575);

  TDeviceListModel::TSource source;
  // The lambdas capture this and reach Engine at call time, so the model always uses the window's
  // own copy of the calls.
  source.Count = [this] { return Engine.DeviceCount(); };
  source.Device = [this](size_t index) { return Engine.Device(index); };
  source.Detail = [this](const TNetworkDevice &device) { return Engine.Detail(device); };
  ListModel = new TDeviceListModel(std::move(source), this);

  auto *central = new QWidget;
  auto *layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(MakeStatusPanel());
  // The list is made before the filter bar because the filter's ApplyFilter reads List; it is
  // still laid out below the bar.
  List = MakeDeviceList();
  layout->addWidget(MakeFilterBar());
  layout->addWidget(List);
  setCentralWidget(central);
  // Wide enough for every column of the list (this desktop's font may have
  // widened them), as far as the screen allows; then centred.
  const int listWidth = List->horizontalHeader()->length() + 2 * List->frameWidth() +
                        List->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2;
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    // The width stays at least the current width and grows toward listWidth, up to the screen's
    // available width. With a current width of 870, a listWidth of 1000 on a 1920-pixel screen
    // gives 1000. On an 800-pixel screen the upper bound is max(870, 800) = 870, so the width
    // stays 870.
    resize(std::clamp(listWidth, width(), std::max(width(), available.width())), height());
    move(available.center() - rect().center());
  }
  Status = new TStatusLine;
  statusBar()->addWidget(Status, 1);
  statusBar()->addPermanentWidget(MakeLegend());

  Configuration = new TConfigurationDialog(std::move(adapters), ConfigPath, this);
  About = new TAboutDialog(this);
  Feedback = new TFeedbackDialog(this);
  Details = new TDeviceDetailDialog(this);
  // Without a console bridge there is no console panel and no View menu. Console stays null, and
  // later code checks for that.
  if (Bridge != nullptr) {
    Console = new TConsolePanel(this);
    addDockWidget(Qt::BottomDockWidgetArea, Console);
    resizeDocks({Console}, {140}, Qt::Vertical);
    connect(Console, &TConsolePanel::CommandEntered, this, [this](const QString &command) {
      // SendLine returns false when the engine's console is not taking input; the panel then says
      // so instead of dropping the command silently.
      if (!Bridge->SendLine(command))
        Console->AppendOutput("(the engine's console is not reading commands)\n");
    });
  }
  MakeMenus();

  // Both timers start now. Before EngineRunning is set, the poll timer only drains console output
  // and messages, and the update timer returns at once.
  PollTimer = new QTimer(this);
  PollTimer->setInterval(PollIntervalMs);
  connect(PollTimer, &QTimer::timeout, this, &TMainWindow::PollingTimer);
  UpdateTimer = new QTimer(this);
  UpdateTimer->setInterval(UpdateIntervalMs);
  connect(UpdateTimer, &QTimer::timeout, this, &TMainWindow::UpdateListTimer);
  PollTimer->start();
  UpdateTimer->start();
}

TMainWindow::~TMainWindow() = default;

void TMainWindow::MakeMenus() {
  QMenu *file = menuBar()->addMenu("&File");
  auto *exitAction = new QAction("E&xit", this);
  exitAction->setObjectName("ExitAction");
  connect(exitAction, &QAction::triggered, this, &QWidget::close);
  file->addAction(exitAction);

  QMenu *settings = menuBar()->addMenu("&Settings");
  auto *configurationAction = new QAction("&Configuration...", this);
  configurationAction->setObjectName("ConfigurationAction");
  connect(configurationAction, &QAction::triggered, this, &TMainWindow::ShowConfiguration);
  settings->addAction(configurationAction);

  if (Console != nullptr) {
    QMenu *view = menuBar()->addMenu("&View");
    QAction *console = Console->toggleViewAction();
    console->setText("&Console");
    view->addAction(console);
  }

  QMenu *device = menuBar()->addMenu("&Device");
  auto *detailAction = new QAction("&Details...", this);
  detailAction->setObjectName("DetailAction");
  detailAction->setShortcut(Qt::CTRL | Qt::Key_I);
  connect(detailAction, &QAction::triggered, this, [this] { ShowDetail(SelectedRow()); });
  device->addAction(detailAction);
  auto *feedbackAction = new QAction("&Feedback...", this);
  feedbackAction->setObjectName("FeedbackAction");
  connect(feedbackAction, &QAction::triggered, this, [this] { ShowFeedback(SelectedRow()); });
  device->addAction(feedbackAction);
  // Both act on the selected row.
  auto enable = [this, detailAction, feedbackAction] {
    const int row = SelectedRow();
    detailAction->setEnabled(row >= 0);
    // Feedback needs a classified device: a row whose score is 0 or less disables the action.
    feedbackAction->setEnabled(row >= 0 && ListModel->DetailAt(row).Score > 0);
  };
  connect(List->selectionModel(), &QItemSelectionModel::selectionChanged, this, enable);
  // The check also runs on dataChanged, because a score can change under a row that stays
  // selected.
  connect(ListModel, &QAbstractItemModel::dataChanged, this, enable);
  enable();

  QMenu *help = menuBar()->addMenu("&Help");
  connect(help->addAction("Learn About Kelvane"), &QAction::triggered, this,
          [] { TLinks::Open(TLinks::ProductPage()); });
  // Shown only when the settings say where it leads.
  if (!TLinks::OtherProductPage().isEmpty())
    connect(help->addAction("Learn About Ostrell Scanner"), &QAction::triggered, this,
            [] { TLinks::Open(TLinks::OtherProductPage()); });
  help->addSeparator();
  auto *aboutAction = new QAction("&About Kelvane...", this);
  aboutAction->setObjectName("AboutAction");
  connect(aboutAction, &QAction::triggered, this, [this] { About->exec(); });
  help->addAction(aboutAction);
}

QLabel *TMainWindow::MakeCounter(const char *name) {
  auto *counter = new QLabel("0");
  // The object name lets UpdateListTimer and CounterText find this label later with findChild.
  counter->setObjectName(name);
  QFont font = counter->font();
  font.setBold(true);
  counter->setFont(font);
  counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  counter->setMinimumWidth(60);
  return counter;
}

QWidget *TMainWindow::MakeStatusPanel() {
  auto *panel = new QWidget;
  panel->setObjectName("StatusPanel");
  panel->setFixedHeight(65);
  auto *layout = new QHBoxLayout(panel);
  layout->setContentsMargins(4, 0, 4, 2);

  auto counterGroup = [this](const char *title, const char *firstLabel, const char *firstName, const char *secondLabel,
                             const char *secondName) {
    auto *group = new QGroupBox(title);
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(6, 0, 6, 0);
    grid->setVerticalSpacing(0);
    grid->addWidget(new QLabel(firstLabel), 0, 0);
    grid->addWidget(MakeCounter(firstName), 0, 1);
    grid->addWidget(new QLabel(secondLabel), 1, 0);
    grid->addWidget(MakeCounter(secondName), 1, 1);
    return group;
  };
  layout->addWidget(
      counterGroup("Statistics", "Addresses Scanned", "AddressesScanned", "Devices Found", "DevicesFound"));
  layout->addWidget(
      counterGroup("Scanning Status", "Threads Active", "ThreadsActive", "Pending Probes", "PendingProbes"));

  auto *improve = new QGroupBox("Need Better Classification?");
  QFont bold = improve->font();
  bold.setBold(true);
  improve->setFont(bold);
  auto *improveLayout = new QHBoxLayout(improve);
  improveLayout->setContentsMargins(6, 0, 6, 0);
  auto *pitch =
      new QLabel("Scan larger networks with improved accuracy,  block rogue devices, and view graphical reports");
  pitch->setWordWrap(true);
  // A font set on a widget spreads to its children unless they set the
  // attribute themselves: only the caption is bold.
  QFont plain = font();
  plain.setBold(false);
  pitch->setFont(plain);
  ImproveLink = new QLabel("Learn More");
  ImproveLink->setFont(plain);
  QPalette palette = ImproveLink->palette();
  palette.setColor(QPalette::WindowText, LinkColour);
  ImproveLink->setPalette(palette);
  ImproveLink->setCursor(Qt::PointingHandCursor);
  ImproveLink->installEventFilter(this);
  improveLayout->addWidget(pitch, 1);
  improveLayout->addWidget(ImproveLink);
  layout->addWidget(improve, 1);
  // A pitch with nowhere to lead is left out.
  improve->setVisible(!TLinks::OtherProductPage().isEmpty());
  // isVisibleTo reads the group's own flag relative to the panel, which works before the window is
  // shown. A hidden pitch leaves a stretch so the counter groups stay on the left.
  if (!improve->isVisibleTo(panel))
    layout->addStretch(1);
  return panel;
}

QTableView *TMainWindow::MakeDeviceList() {
  auto *view = new QTableView;
  view->setObjectName("DeviceList");
  view->setModel(ListModel);
  view->setItemDelegate(new TDeviceListDelegate(view));
  view->verticalHeader()->hide();
  // Each row is six pixels taller than a line of the view's font.
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
  view->setShowGrid(true);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setWordWrap(false);
  view->setCornerButtonEnabled(false);
  QHeaderView *header = view->horizontalHeader();
  header->setSectionsMovable(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  // The designed widths, widened where this desktop's font would cut the
  // longest text of a column.
  const int padding = 2 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
  for (int column = 0; column < TDeviceListModel::ColumnCount; ++column) {
    const QString widest = TDeviceListModel::WidestText(column);
    const int needed = widest.isEmpty() ? 0 : view->fontMetrics().horizontalAdvance(widest) + padding;
    const int width = std::max(TDeviceListModel::ColumnWidth(column), needed);
    // A free-text column with a designed width of -1 needs 0 here, so the maximum is not positive
    // and the view's default width stays.
    if (width > 0)
      header->resizeSection(column, width);
  }
  // Three clicks on a header: ascending, descending, then no indicator with
  // the rows left as they are (the model ignores column -1).
  header->setSortIndicatorClearable(true);
  // Starting with no indicator leaves the rows in the engine's order until the user sorts.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  header->setSortIndicatorShown(true);
  view->setSortingEnabled(true);
  connect(view, &QTableView::clicked, this, [this](const QModelIndex &index) {
    // A single click on a Feedback cell opens the feedback dialog. The double-click and Enter
    // handlers below skip this column, so such a click does not also open the detail view.
    if (index.isValid() && index.column() == TDeviceListModel::FeedbackColumn)
      ShowFeedback(index.row());
  });
  connect(header, &QHeaderView::sectionResized, this, [this] {
    // FitColumns resizes with Fitting set, so any other resize is the user's. From then on,
    // fitting only widens columns and no longer stretches spare room into them.
    if (!Fitting)
      UserSized = true;
  });
  // The view's room changes with the window and with its scroll bar; the
  // contents' widths with every change of a cell (once per turn of the
  // event loop, however many cells changed).
  view->viewport()->installEventFilter(this);
  // Merges many dataChanged and rowsInserted signals into one FitColumns on the next turn of the
  // event loop; FitPending drops the repeats.
  auto fitSoon = [this] {
    if (FitPending)
      return;
    FitPending = true;
    QTimer::singleShot(0, this, [this] {
      FitPending = false;
      FitColumns();
    });
  };
  connect(ListModel, &QAbstractItemModel::dataChanged, this, fitSoon);
  connect(ListModel, &QAbstractItemModel::rowsInserted, this, fitSoon);
  connect(view, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
    if (index.isValid() && index.column() != TDeviceListModel::FeedbackColumn)
      ShowDetail(index.row());
  });
  connect(view, &QTableView::activated, this, [this](const QModelIndex &index) {
    // Enter on a row; a double click already opened the view.
    if (index.isValid() && index.column() != TDeviceListModel::FeedbackColumn && !Details->isVisible())
      ShowDetail(index.row());
  });
  return view;
}

QWidget *TMainWindow::MakeFilterBar() {
  auto *bar = new QWidget;
  auto *layout = new QHBoxLayout(bar);
  layout->setContentsMargins(4, 2, 4, 2);
  auto *label = new QLabel("&Find:");
  Filter = new QLineEdit;
  Filter->setObjectName("DeviceFilter");
  Filter->setPlaceholderText("address, vendor, model or class");
  Filter->setClearButtonEnabled(true);
  Filter->setMaximumWidth(320);
  label->setBuddy(Filter);
  FilterCount = new QLabel;
  FilterCount->setObjectName("FilterCount");
  layout->addWidget(label);
  layout->addWidget(Filter, 1);
  layout->addWidget(FilterCount);
  layout->addStretch(1);
  connect(Filter, &QLineEdit::textChanged, this, &TMainWindow::ApplyFilter);
  // Sorting moves devices between rows; the hidden rows move with them.
  connect(ListModel, &QAbstractItemModel::layoutChanged, this, &TMainWindow::ApplyFilter);
  connect(ListModel, &QAbstractItemModel::rowsInserted, this, &TMainWindow::ApplyFilter);
  return bar;
}

QWidget *TMainWindow::MakeLegend() {
  auto *legend = new QLabel(QString("<span style=\"background-color:%1\">&nbsp;&nbsp;&nbsp;&nbsp;</span> "
                                    "radio or camera: check that it belongs here")
                                .arg(TDeviceListModel::RowBackground("camera").name()));
  legend->setObjectName("ColourLegend");
  legend->setToolTip(TDeviceListModel::HighlightLegend);
  return legend;
}

void TMainWindow::ApplyFilter() {
  // Every word must occur, ignoring case, somewhere in the row: "camera office" keeps only rows
  // that hold both words.
  const QStringList words = Filter->text().split(' ', Qt::SkipEmptyParts);
  int shown = 0;
  const int rows = ListModel->rowCount();
  // Rows are hidden by row number, so the filter runs again after a sort or an insertion (through
  // the layoutChanged and rowsInserted connections).
  for (int row = 0; row < rows; ++row) {
    QString cells;
    for (int column = 0; column < TDeviceListModel::ColumnCount; ++column)
      cells += ListModel->index(row, column).data().toString() + '\n';
    // A class is also found by its identifier.
    cells += QString::fromStdString(ListModel->DetailAt(row).ClassText);
    const bool match = std::all_of(words.begin(), words.end(),
                                   [&](const QString &word) { return cells.contains(word, Qt::CaseInsensitive); });
    List->setRowHidden(row, !match);
    shown += match ? 1 : 0;
  }
  // An empty filter shows no count.
  FilterCount->setText(words.isEmpty() ? QString() : QString("%1 of %2 devices").arg(shown).arg(rows));
}

int TMainWindow::ColumnContentWidth(int column) const {
  // QTableView hides the size hint that its base class offers to all.
  const QAbstractItemView *view = List;
  return std::max(view->sizeHintForColumn(column), List->horizontalHeader()->sectionSizeHint(column));
}

void TMainWindow::FitColumns() {
  // Fitting guards against re-entry: resizing sections or the window can lead back here through
  // sectionResized and the viewport's resize filter.
  if (Fitting)
    return;
  Fitting = true;
  QHeaderView *header = List->horizontalHeader();
  std::vector<int> widths(TDeviceListModel::ColumnCount);
  int total = 0;
  for (int column = 0; column < TDeviceListModel::ColumnCount; ++column) {
    const int content = ColumnContentWidth(column);
    // Until the user sizes a column, each column takes its content width. After that, a column
    // only grows to fit its content and never shrinks below the width the user gave it.
    widths[column] = UserSized ? std::max(header->sectionSize(column), content) : content;
    total += widths[column];
  }
  // spare is the viewport's width minus all the columns; positive room goes to Vendor, Model and
  // Class.
  const int spare = List->viewport()->width() - total;
  if (!UserSized && spare > 0) {
    const int stretched[] = {TDeviceListModel::VendorColumn, TDeviceListModel::ModelColumn,
                             TDeviceListModel::ClassColumn};
    for (int position = 0; position < 3; ++position)
      widths[stretched[position]] += spare / 3 + (position == 2 ? spare % 3 : 0);
  }
  for (int column = 0; column < TDeviceListModel::ColumnCount; ++column)
    if (header->sectionSize(column) != widths[column])
      header->resizeSection(column, widths[column]);
  Fitting = false;
  // Contents wider than the list: the window grows as far as the screen
  // lets it, so the Feedback links are not behind a scroll bar. The new
  // width comes back here through the viewport's resize.
  if (!UserSized && spare < 0 && isVisible() && !isMaximized() && !isFullScreen())
    if (const QScreen *display = screen()) {
      // room is how far the window's right edge can move before it reaches the screen's available
      // edge. A spare of -150 with a room of 100 grows the window by 100, and the rest scrolls.
      const int room = display->availableGeometry().right() - frameGeometry().right();
      const int grow = std::min(-spare, room);
      if (grow > 0)
        resize(width() + grow, height());
    }
}

QString TMainWindow::CounterText(const char *name) const {
  // Reads a counter by its object name; an unknown name gives an empty text.
  const auto *counter = findChild<QLabel *>(name);
  return counter != nullptr ? counter->text() : QString();
}

void TMainWindow::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // Only the first showing starts the configuration or the engine; later showings, for example
  // after minimising, do nothing more.
  if (Shown)
    return;
  Shown = true;
  // After the window is on screen: the configuration dialog is modal.
  QTimer::singleShot(0, this, &TMainWindow::FormShow);
}

void TMainWindow::FormShow() {
  try {
    // An existing configuration file starts the engine without asking. Otherwise the user must
    // accept the configuration dialog, and cancelling it leaves the engine stopped.
    if (QFile::exists(ConfigPath)) {
      StartEngine();
      return;
    }
    if (Configuration->exec() == QDialog::Accepted)
      StartEngine();
  } catch (const std::exception &error) {
    ShowError(error.what(), true);
  }
}

void TMainWindow::ShowConfiguration() {
  // A cancelled dialog changes nothing.
  if (Configuration->exec() != QDialog::Accepted)
    return;
  // The engine reads its configuration once, at its start.
  if (EngineRunning)
    Status->Show(TStatusLine::Info, "The configuration is saved; it takes effect when Kelvane starts next.");
  else
    StartEngine();
}

void TMainWindow::StartEngine() {
  // The engine reads its options with getopt, which wants writable strings.
  std::vector<std::string> arguments = {ProgramName, "-c", ConfigPath.toStdString()};
  // argv points into the strings of arguments, so arguments must outlive the Main call. The
  // trailing null ends the array, as a C argv requires.
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Started from a desktop launcher, standard input is no terminal (often
  // /dev/null): the engine's console would read its end at once and stop.
  // The window's panel is then its input from the start (no interface
  // dialogue can be waiting on a terminal that is not there).
  if (Bridge != nullptr && !isatty(STDIN_FILENO))
    Bridge->TakeOverInput();
  try {
    // When Main returns false, EngineRunning stays false and the timers keep doing nothing.
    EngineRunning = Engine.Main(static_cast<int>(arguments.size()), argv.data());
  } catch (const std::exception &error) {
    ShowError(error.what(), true);
    return;
  }
  // Once the engine runs, the console's input goes to the panel even when a terminal exists. When
  // standard input was no terminal, TakeOverInput was already called above.
  if (EngineRunning && Bridge != nullptr)
    Bridge->TakeOverInput();
  // Fills the list at once instead of waiting for the update timer's first tick.
  if (EngineRunning)
    UpdateListTimer();
}

void TMainWindow::ShowError(const char *text, bool onStandardOutput) {
  // The flag lets a failing Poll show only in the window, while start errors also reach standard
  // output.
  if (onStandardOutput) {
    printf("Error: %s\n", text);
    fflush(stdout);
  }
  Status->Show(TStatusLine::Error, QString::fromLocal8Bit(text));
  TMessages::Show(this, QString::fromLocal8Bit(text));
}

void TMainWindow::PollingTimer() {
  if (Bridge != nullptr) {
    const QString output = Bridge->TakeOutput();
    if (Console != nullptr)
      Console->AppendOutput(output);
    Status->TakeOutput(output);
  }
  // All waiting messages are taken on each tick. A severity outside 0 to 2 is clamped to the
  // nearest end of that range before the cast.
  if (Engine.TakeMessage) {
    int severity = TStatusLine::Info;
    std::string text;
    while (Engine.TakeMessage(severity, text))
      Status->Show(static_cast<TStatusLine::TSeverity>(std::clamp(severity, 0, 2)), QString::fromStdString(text));
  }
  if (!EngineRunning)
    return;
  try {
    // Poll returning false means the engine is done. Closing the window then runs the shutdown in
    // closeEvent.
    if (!Engine.Poll())
      close();
  } catch (const std::exception &error) {
    ShowError(error.what(), false);
  }
}

void TMainWindow::UpdateListTimer() {
  if (!EngineRunning)
    return;
  // Refresh comes first, so the filter and the column widths see the new rows and cells.
  ListModel->Refresh();
  ApplyFilter();
  FitColumns();
  const TScanStatusCounts counts = Engine.ScanStatus();
  auto write = [this](const char *name, size_t value) {
    if (auto *counter = findChild<QLabel *>(name))
      counter->setText(QString::number(value));
  };
  write("AddressesScanned", counts.AddressesScanned);
  write("DevicesFound", counts.DevicesFound);
  write("ThreadsActive", counts.ThreadsActive);
  write("PendingProbes", counts.PendingProbes);
}

void TMainWindow::ShowFeedback(int row) {
  // DeviceAt gives null once the model is frozen, so feedback is refused after the engine has
  // stopped.
  TNetworkDevice *device = ListModel->DeviceAt(row);
  if (device == nullptr || !EngineRunning)
    return;
  // Reads the detail fresh from the engine rather than the row's stored values, so the dialog
  // shows the current classification.
  const TDeviceDetail detail = Engine.Detail(*device);
  Feedback->SetDevice(QString::fromStdString(detail.IPText), QString::fromStdString(detail.MacText), QString(),
                      QString::fromStdString(detail.VendorText), QString::fromStdString(detail.ModelText),
                      detail.ClassText);
  const int result = Feedback->exec();
  // The engine may have stopped while the dialog was open.
  if (!EngineRunning)
    return;
  if (result == QDialog::Accepted) {
    // The class goes first, so the SendFeedback that follows carries it. An unchanged class, or an
    // unset SetUserClass, sends the vendor and model alone.
    if (Feedback->ClassChanged() && Engine.SetUserClass)
      Engine.SetUserClass(device, Feedback->ActualClass());
    Engine.SendFeedback(device, Feedback->ActualVendor().toStdString(), Feedback->ActualModel().toStdString());
    // The feedback state lives only in the model, where the Feedback column shows it.
    ListModel->SetFeedbackState(row, TDeviceListModel::CorrectedFeedback);
  } else if (result == TFeedbackDialog::ConfirmedResult) {
    Engine.SendCorrectFeedback(device);
    ListModel->SetFeedbackState(row, TDeviceListModel::ConfirmedFeedback);
  }
}

int TMainWindow::SelectedRow() const {
  const QModelIndexList rows = List->selectionModel()->selectedRows();
  // Gives -1 when nothing is selected; with single selection, the first selected row is the only
  // one.
  return rows.isEmpty() ? -1 : rows.front().row();
}

void TMainWindow::ShowDetail(int row) {
  TNetworkDevice *device = ListModel->DeviceAt(row);
  if (device == nullptr || !EngineRunning)
    return;
  // The dialog gets a function rather than values, so it can read the device again. The function
  // holds the device pointer and checks EngineRunning before each read.
  Details->SetDevice([this, device] {
    TDeviceDetailDialog::TContent content;
    // The engine may have stopped since the view opened: its devices are gone.
    if (!EngineRunning)
      return content;
    content.Detail = Engine.Detail(*device);
    content.ClassName = TClassNames::Default().DisplayName(content.Detail.ClassText);
    content.Evidence = Engine.Evidence(*device);
    return content;
  });
  // The detail view is shown without exec, so it is modeless; when it is already open it is raised
  // and activated.
  Details->show();
  Details->raise();
  Details->activateWindow();
}

void TMainWindow::closeEvent(QCloseEvent *event) {
  // A dialog still open (the engine stopped by itself meanwhile) goes too:
  // its answer would be about a device that is gone.
  for (QDialog *dialog :
       {static_cast<QDialog *>(Feedback), static_cast<QDialog *>(About), static_cast<QDialog *>(Details)})
    if (dialog->isVisible())
      dialog->reject();
  // EngineRunning is cleared before Shutdown, so any timer tick reached during the shutdown sees
  // the engine as stopped.
  if (EngineRunning) {
    EngineRunning = false;
    try {
      TShutdownPanel panel(this);
      panel.ShowNow();
      Engine.Shutdown();
      // The devices went with the engine.
      ListModel->Freeze();
      // Releases the console thread should it still wait for a line.
      if (Bridge != nullptr)
        Bridge->SendLine(QString());
    } catch (const std::exception &error) {
      // The model is frozen even when the shutdown fails, since the engine's devices may already
      // be gone.
      ListModel->Freeze();
      TMessages::Show(this, QString::fromLocal8Bit(error.what()));
    }
  }
  // The window closes in every case; Closed tells the owner once the engine is down.
  event->accept();
  emit Closed();
}

bool TMainWindow::eventFilter(QObject *watched, QEvent *event) {
  // A resize of the viewport, from the window resizing or a scroll bar appearing or disappearing,
  // refits the columns.
  if (List != nullptr && watched == List->viewport() && event->type() == QEvent::Resize)
    FitColumns();
  if (watched == ImproveLink) {
    QFont font = ImproveLink->font();
    switch (event->type()) {
      case QEvent::Enter:
        font.setUnderline(true);
        ImproveLink->setFont(font);
        break;
      case QEvent::Leave:
        font.setUnderline(false);
        ImproveLink->setFont(font);
        break;
      // A press on the link opens the page and is consumed; hovering only toggles the underline.
      case QEvent::MouseButtonPress: TLinks::Open(TLinks::OtherProductPage()); return true;
      default: break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}
