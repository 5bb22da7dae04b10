// The device list model: cell texts and colours, the sort comparisons, the
// feedback states and what a refresh announces.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/DeviceListModel.h"
#include "gui/SyntheticDevices.h"

namespace {

// Expected colours: Silver for the unclassified vendor text, PalePink for the listed classes'
// rows, and LinkBlue for the feedback link.
const QColor Silver(0xC0, 0xC0, 0xC0);
const QColor PalePink(0xFF, 0xE7, 0xE6);
const QColor LinkBlue(0x00, 0x33, 0x99);

// A model over a synthetic table, checked by Qt's model tester throughout.
// Details can be overridden per device to show texts no real device has.
struct TModelFixture {
  TSyntheticDevices Devices;
  // Keyed by device address; an entry replaces the IP text that Detail returns for that device.
  std::map<const TNetworkDevice *, std::string> IPOverride;
  // Counts every Detail call, so a test can prove the model read nothing while frozen.
  int DetailReads = 0;
  std::unique_ptr<TDeviceListModel> Model;
  std::unique_ptr<QAbstractItemModelTester> Tester;

  // Builds the model over the synthetic table through three callbacks and attaches
  // QAbstractItemModelTester in fatal mode, so any break of Qt's model rules during the rest of
  // the test aborts it. The first Refresh fills the rows, so devices are normally added before
  // Make.
  void Make() {
    TDeviceListModel::TSource source;
    source.Count = [this] { return Devices.Table().GetDeviceCount(); };
    source.Device = [this](size_t index) { return Devices.Table().GetDevice(index); };
    source.Detail = [this](const TNetworkDevice &device) {
      ++DetailReads;
      TDeviceDetail detail = GetDeviceDetail(device);
      if (auto found = IPOverride.find(&device); found != IPOverride.end())
        detail.IPText = found->second;
      return detail;
    };
    Model = std::make_unique<TDeviceListModel>(source);
    Tester =
        std::make_unique<QAbstractItemModelTester>(Model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    Model->Refresh();
  }
  QString Text(int row, int column) const { return Model->index(row, column).data().toString(); }
  QVariant Role(int row, int column, int role) const { return Model->index(row, column).data(role); }
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> texts;
    for (int row = 0; row < Model->rowCount(); ++row)
      texts.push_back(Text(row, column).toStdString());
    return texts;
  }
  int RowOf(const std::string &ip) const {
    for (int row = 0; row < Model->rowCount(); ++row)
      if (Text(row, TDeviceListModel::IPColumn).toStdString() == ip)
        return row;
    return -1;
  }
};

}  // namespace

// The Score column alone has width -1; the others have fixed widths.
TEST(DeviceListModel, HeadersAndWidthsOfTheSevenColumns) {
  TModelFixture fixture;
  fixture.Make();
  ASSERT_EQ(fixture.Model->columnCount(), 7);
  const char *titles[] = {"IP Address", "MAC Address", "Vendor", "Model", "Score", "Class", "Feedback"};
  const int widths[] = {100, 110, 150, 120, -1, 120, 120};
  for (int column = 0; column < 7; ++column) {
    EXPECT_EQ(fixture.Model->headerData(column, Qt::Horizontal).toString(), titles[column]);
    EXPECT_EQ(TDeviceListModel::ColumnWidth(column), widths[column]) << column;
  }
}

TEST(DeviceListModel, ClassifiedDeviceShowsItsBestClassification) {
  TModelFixture fixture;
  // The entry fields are IP, MAC, vendor, model, class identifier and score, as the expected cells
  // below show.
  fixture.Devices.Add({"198.18.1.20", "02:00:00:00:01:14", "Axis", "M3045-V", "camera", 83});
  // A weaker answer behind the best one is not shown.
  fixture.Devices.Table().GetDevice(0)->AddClassification(
      TClassification(20, {{"vendor", "Other"}, {"model", "X"}, {"class", "printer"}}));
  // The weaker score-20 printer answer is added before Make, so it must lose to the score-83
  // camera answer.
  fixture.Make();
  ASSERT_EQ(fixture.Model->rowCount(), 1);
  // The class in the words of the service's vocabulary.
  const char *expected[] = {"198.18.1.20", "02:00:00:00:01:14",    "Axis",      "M3045-V",
                            "83",          "IP camera or web cam", "Click Here"};
  for (int column = 0; column < 7; ++column)
    EXPECT_EQ(fixture.Text(0, column).toStdString(), expected[column]) << column;
  // Only the feedback cell waits, as an underlined link with a tooltip.
  EXPECT_FALSE(fixture.Role(0, TDeviceListModel::VendorColumn, Qt::ForegroundRole).isValid());
  EXPECT_EQ(fixture.Role(0, TDeviceListModel::FeedbackColumn, Qt::ForegroundRole).value<QColor>(), LinkBlue);
  EXPECT_TRUE(fixture.Role(0, TDeviceListModel::FeedbackColumn, Qt::FontRole).value<QFont>().underline());
  EXPECT_FALSE(fixture.Role(0, TDeviceListModel::FeedbackColumn, Qt::ToolTipRole).toString().isEmpty());
  // The identifier stays at hand in the class cell's tooltip.
  EXPECT_TRUE(fixture.Role(0, TDeviceListModel::ClassColumn, Qt::ToolTipRole).toString().contains("Class: camera"));
}

TEST(DeviceListModel, UnclassifiedDeviceSaysSoInSilverWithEmptyScoreAndFeedback) {
  TModelFixture fixture;
  fixture.Devices.Add({"198.18.1.60", "02:00:00:00:01:3C", "", "", "", 0});
  fixture.Make();
  const QString vendor = fixture.Text(0, TDeviceListModel::VendorColumn);
  // The message is preceded by exactly 28 spaces and shown in Silver, while every later cell stays
  // empty and the row has no background.
  EXPECT_EQ(vendor, QString(28, ' ') + "Not classified yet");
  EXPECT_EQ(fixture.Role(0, TDeviceListModel::VendorColumn, Qt::ForegroundRole).value<QColor>(), Silver);
  for (int column : {TDeviceListModel::ModelColumn, TDeviceListModel::ScoreColumn, TDeviceListModel::ClassColumn,
                     TDeviceListModel::FeedbackColumn})
    EXPECT_TRUE(fixture.Text(0, column).isEmpty()) << column;
  EXPECT_FALSE(fixture.Role(0, TDeviceListModel::FeedbackColumn, Qt::ForegroundRole).isValid());
  EXPECT_FALSE(fixture.Role(0, 0, Qt::BackgroundRole).isValid());
}

// CellText and CellForeground work on a TDeviceDetail alone. A model without a vendor gets an
// empty vendor cell with no colour rather than the unclassified message, so it still counts as
// classified.
TEST(DeviceListModel, VendorWithoutModelOrModelWithoutVendorCountsAsClassified) {
  TDeviceDetail vendorOnly{"198.18.1.1", "", "Cisco", "", "", 10};
  TDeviceDetail modelOnly{"198.18.1.1", "", "", "ISR", "", 10};
  EXPECT_EQ(TDeviceListModel::CellText(vendorOnly, 0, TDeviceListModel::VendorColumn), "Cisco");
  EXPECT_EQ(TDeviceListModel::CellText(modelOnly, 0, TDeviceListModel::VendorColumn), "");
  EXPECT_FALSE(TDeviceListModel::CellForeground(modelOnly, 0, TDeviceListModel::VendorColumn).isValid());
}

TEST(DeviceListModel, PinkRowsForTheListedClassesOnly) {
  // Matching is exact: a capital letter, a trailing space or the bare prefix wifi does not turn a
  // row pink.
  const std::pair<const char *, bool> cases[] = {
      {"wifi_ap", true}, {"ap", true},      {"wifi_soho_router", true}, {"wifi_router", true}, {"bluetooth_nap", true},
      {"camera", true},  {"Camera", false}, {"camera ", false},         {"printer", false},    {"", false},
      {"wifi", false}};
  TModelFixture fixture;
  int index = 0;
  for (const auto &entry : cases)
    fixture.Devices.Add({"198.18.1." + std::to_string(++index), "", "V", "M", entry.first, 50});
  fixture.Make();
  for (int row = 0; row < fixture.Model->rowCount(); ++row) {
    // Without a sort, rows stay in insertion order, so row i belongs to case i.
    const auto &[className, pink] = cases[row];
    // A pink row says what pink means wherever the pointer rests on it.
    EXPECT_EQ(fixture.Role(row, TDeviceListModel::VendorColumn, Qt::ToolTipRole).toString().contains("Pink rows"), pink)
        << className;
    for (int column = 0; column < 7; ++column) {
      const QVariant background = fixture.Role(row, column, Qt::BackgroundRole);
      if (pink)
        EXPECT_EQ(background.value<QColor>(), PalePink) << className << " column " << column;
      else
        EXPECT_FALSE(background.isValid()) << className << " column " << column;
    }
  }
}

TEST(DeviceListModel, FeedbackStatesShowTheirTextsAndColours) {
  struct TCase {
    int Score;
    TDeviceListModel::TFeedbackState State;
    const char *Text;
    bool LinkText;
  };
  // Only a positive score shows feedback text; scores 0 and -5 leave the cell empty whatever the
  // state.
  const TCase cases[] = {{83, TDeviceListModel::NoFeedback, "Click Here", true},
                         {83, TDeviceListModel::ConfirmedFeedback, "Correct", false},
                         {83, TDeviceListModel::CorrectedFeedback, "Suggested Correction", false},
                         {0, TDeviceListModel::NoFeedback, "", false},
                         {0, TDeviceListModel::CorrectedFeedback, "", false},
                         {-5, TDeviceListModel::ConfirmedFeedback, "", false}};
  TModelFixture fixture;
  int index = 0;
  for (size_t position = 0; position < std::size(cases); ++position)
    fixture.Devices.Add({"198.18.1." + std::to_string(++index), "", "V", "M", "c", 0});
  // Devices are added with score 0 and then reclassified, except those whose case score is 0.
  for (size_t position = 0; position < std::size(cases); ++position)
    if (cases[position].Score != 0)
      fixture.Devices.Reclassify(position, "V", "M", "c", cases[position].Score);
  fixture.Make();
  QSignalSpy changed(fixture.Model.get(), &QAbstractItemModel::dataChanged);
  for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
    fixture.Model->SetFeedbackState(row, cases[row].State);
    EXPECT_EQ(fixture.Text(row, TDeviceListModel::FeedbackColumn), cases[row].Text) << row;
    EXPECT_EQ(fixture.Role(row, TDeviceListModel::FeedbackColumn, Qt::ForegroundRole).isValid(), cases[row].LinkText)
        << row;
    EXPECT_EQ(fixture.Role(row, TDeviceListModel::FeedbackColumn, Qt::FontRole).isValid(), cases[row].LinkText) << row;
    EXPECT_EQ(fixture.Model->FeedbackStateAt(row), cases[row].State);
  }
  // A state change repaints the one feedback cell; setting the same state
  // again announces nothing.
  const int announced = static_cast<int>(changed.count());
  // Rows 0 and 3 are set to NoFeedback, which they already hold; rows 1, 2, 4 and 5 change, giving
  // 4. Rows whose text stays empty are counted too.
  EXPECT_EQ(announced, 4);
  // Row 1 already holds ConfirmedFeedback, so no signal follows.
  fixture.Model->SetFeedbackState(1, TDeviceListModel::ConfirmedFeedback);
  EXPECT_EQ(changed.count(), announced);
}

TEST(DeviceListModel, AddressesSortAsNumbersWithAnUnparsableOneLast) {
  TModelFixture fixture;
  for (const char *ip : {"192.168.1.1", "10.0.0.10", "10.0.0.1", "198.18.9.9", "10.0.0.9", "0.0.0.0", "9.255.255.255"})
    fixture.Devices.Add({ip, std::string(ip) == "0.0.0.0" ? "02:00:00:00:00:01" : "", "", "", "", 0});
  fixture.Make();
  // A device with an address text nothing can parse (the table holds only
  // IPv4 addresses, so the text is put in place of a real one).
  fixture.IPOverride[fixture.Devices.Table().GetDevice(3)] = "not-an-address";
  fixture.Model->sort(TDeviceListModel::IPColumn, Qt::AscendingOrder);
  EXPECT_EQ(fixture.Column(TDeviceListModel::IPColumn),
            (std::vector<std::string>{"0.0.0.0", "9.255.255.255", "10.0.0.1", "10.0.0.9", "10.0.0.10", "192.168.1.1",
                                      "not-an-address"}));
  fixture.Model->sort(TDeviceListModel::IPColumn, Qt::DescendingOrder);
  EXPECT_EQ(fixture.Column(TDeviceListModel::IPColumn),
            (std::vector<std::string>{"not-an-address", "192.168.1.1", "10.0.0.10", "10.0.0.9", "10.0.0.1",
                                      "9.255.255.255", "0.0.0.0"}));
  // A cleared sort indicator leaves the rows as they are.
  fixture.Model->sort(-1, Qt::AscendingOrder);
  EXPECT_EQ(fixture.Text(0, TDeviceListModel::IPColumn), "not-an-address");
}

TEST(DeviceListModel, TextColumnsSortByteWiseAndNumbersByValue) {
  TModelFixture fixture;
  fixture.Devices.Add({"198.18.1.1", "02:00:00:00:00:0B", "axis", "b", "wifi_ap", 9});
  fixture.Devices.Add({"198.18.1.2", "02:00:00:00:00:0A", "Axis", "B", "wifi", 100});
  fixture.Devices.Add({"198.18.1.3", "02:00:00:00:00:1A", "Ax", "a", "camera", 10});
  fixture.Devices.Add({"198.18.1.4", "02:00:00:00:00:01", "", "", "", 0});
  fixture.Make();
  struct TCase {
    int Column;
    std::vector<std::string> AscendingIPs;
  };
  // Upper case before lower case, a prefix before its extensions; scores
  // 0 < 9 < 10 < 100 as numbers, not as texts.
  const TCase cases[] = {
      {TDeviceListModel::MacColumn, {"198.18.1.4", "198.18.1.2", "198.18.1.1", "198.18.1.3"}},
      {TDeviceListModel::VendorColumn, {"198.18.1.4", "198.18.1.3", "198.18.1.2", "198.18.1.1"}},
      {TDeviceListModel::ModelColumn, {"198.18.1.4", "198.18.1.2", "198.18.1.3", "198.18.1.1"}},
      {TDeviceListModel::ScoreColumn, {"198.18.1.4", "198.18.1.1", "198.18.1.3", "198.18.1.2"}},
      // By the class as shown: "", "IP camera or web cam", "Stand-alone Wi-Fi
      // access point", then "wifi" (not in the vocabulary, so as it stands).
      {TDeviceListModel::ClassColumn, {"198.18.1.4", "198.18.1.3", "198.18.1.1", "198.18.1.2"}},
  };
  for (const TCase &entry : cases) {
    fixture.Model->sort(entry.Column, Qt::AscendingOrder);
    EXPECT_EQ(fixture.Column(TDeviceListModel::IPColumn), entry.AscendingIPs) << "column " << entry.Column;
  }
}

TEST(DeviceListModel, FeedbackColumnSortsByState) {
  TModelFixture fixture;
  for (int host = 1; host <= 3; ++host)
    fixture.Devices.Add({"198.18.1." + std::to_string(host), "", "V", "M", "c", 50});
  fixture.Make();
  fixture.Model->SetFeedbackState(0, TDeviceListModel::CorrectedFeedback);
  fixture.Model->SetFeedbackState(1, TDeviceListModel::NoFeedback);
  fixture.Model->SetFeedbackState(2, TDeviceListModel::ConfirmedFeedback);
  // Ascending order runs NoFeedback, ConfirmedFeedback, CorrectedFeedback, so hosts 2, 3, 1.
  fixture.Model->sort(TDeviceListModel::FeedbackColumn, Qt::AscendingOrder);
  EXPECT_EQ(fixture.Column(TDeviceListModel::IPColumn),
            (std::vector<std::string>{"198.18.1.2", "198.18.1.3", "198.18.1.1"}));
  // The state moved with its device.
  EXPECT_EQ(fixture.Text(2, TDeviceListModel::FeedbackColumn), "Suggested Correction");
}

TEST(DeviceListModel, RefreshAnnouncesOnlyChangedCellsAndAppendsNewDevices) {
  TModelFixture fixture;
  for (int host = 1; host <= 4; ++host)
    fixture.Devices.Add({"198.18.1." + std::to_string(host), "", "", "", "", 0});
  fixture.Make();
  fixture.Model->sort(TDeviceListModel::IPColumn, Qt::DescendingOrder);
  // Spies are created after the initial sort, so only the refreshes below are counted.
  QSignalSpy changed(fixture.Model.get(), &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(fixture.Model.get(), &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(fixture.Model.get(), &QAbstractItemModel::modelReset);
  QSignalSpy layout(fixture.Model.get(), &QAbstractItemModel::layoutChanged);

  fixture.Model->Refresh();
  EXPECT_EQ(changed.count(), 0) << "nothing changed";

  // The second device is classified: its row changes, from Vendor to
  // Feedback (a score makes the feedback cell appear).
  fixture.Devices.Reclassify(1, "HP", "LaserJet", "printer", 70);
  fixture.Model->Refresh();
  ASSERT_EQ(changed.count(), 1);
  // The rows are sorted descending, so the row is looked up by address rather than assumed.
  const int row = fixture.RowOf("198.18.1.2");
  EXPECT_EQ(changed[0][0].toModelIndex(), fixture.Model->index(row, TDeviceListModel::VendorColumn));
  EXPECT_EQ(changed[0][1].toModelIndex(), fixture.Model->index(row, TDeviceListModel::FeedbackColumn));

  // A camera turns the whole row pink.
  fixture.Devices.Reclassify(1, "HP", "LaserJet", "camera", 70);
  fixture.Model->Refresh();
  ASSERT_EQ(changed.count(), 2);
  // A pink background changes every cell, so the announced range starts at column 0.
  EXPECT_EQ(changed[1][0].toModelIndex().column(), 0);
  EXPECT_EQ(changed[1][1].toModelIndex().column(), TDeviceListModel::FeedbackColumn);

  // A new device goes to the end, although the rows are sorted descending.
  fixture.Devices.Add({"198.18.1.200", "", "", "", "", 0});
  fixture.Model->Refresh();
  ASSERT_EQ(inserted.count(), 1);
  // The rowsInserted arguments are parent, first and last; both are 4, the end of the list.
  EXPECT_EQ(inserted[0][1].toInt(), 4);
  EXPECT_EQ(inserted[0][2].toInt(), 4);
  EXPECT_EQ(fixture.Text(4, TDeviceListModel::IPColumn), "198.18.1.200");
  // The new row is appended without resetting the model or changing its layout.
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(layout.count(), 0);
}

TEST(DeviceListModel, SelectionFollowsItsDeviceThroughSorting) {
  TModelFixture fixture;
  for (const char *ip : {"198.18.1.3", "198.18.1.1", "198.18.1.2"})
    fixture.Devices.Add({ip, "", "", "", "", 0});
  fixture.Make();
  QItemSelectionModel selection(fixture.Model.get());
  selection.setCurrentIndex(fixture.Model->index(0, 0),
                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  fixture.Model->sort(TDeviceListModel::IPColumn, Qt::AscendingOrder);
  ASSERT_EQ(selection.selectedRows().size(), 1);
  EXPECT_EQ(selection.selectedRows()[0].data().toString(), "198.18.1.3");
  EXPECT_EQ(selection.currentIndex().row(), 2);
}

TEST(DeviceListModel, FrozenModelKeepsItsRowsAndReadsNoDevice) {
  TModelFixture fixture;
  fixture.Devices.Add({"198.18.1.1", "", "V", "M", "c", 50});
  fixture.Devices.Add({"198.18.1.2", "", "W", "N", "c", 60});
  fixture.Make();
  // Once frozen, the model keeps its two rows: Refresh adds no third one, sorting uses the details
  // it already read, DetailReads stays the same and DeviceAt answers nullptr.
  fixture.Model->Freeze();
  const int reads = fixture.DetailReads;
  fixture.Devices.Add({"198.18.1.3", "", "", "", "", 0});
  fixture.Model->Refresh();
  fixture.Model->sort(TDeviceListModel::ScoreColumn, Qt::DescendingOrder);
  EXPECT_EQ(fixture.DetailReads, reads);
  EXPECT_EQ(fixture.Model->rowCount(), 2);
  // Sorting uses the cached scores, so host 2 with score 60 comes first in descending order.
  EXPECT_EQ(fixture.Text(0, TDeviceListModel::IPColumn), "198.18.1.2");  // sorted on what it last read
  EXPECT_EQ(fixture.Model->DeviceAt(0), nullptr);
}
