/*
 * Table model of the engine's devices, where each row holds a device pointer, its feedback state
 * and a TDeviceDetail snapshot read through TSource. Refresh first rereads every row's snapshot
 * and announces only the changed cell spans, then appends devices beyond DevicesSeen. Sort also
 * rereads, reorders the rows stably and moves persistent indexes with their devices. Static
 * helpers derive each cell's text, colours, font and tooltip from a snapshot, and the change
 * detection reuses them. After Freeze nothing is reread or appended and DeviceAt returns null,
 * while the kept snapshots stay readable.
 */
#include "gui/DeviceListModel.h"

#include <arpa/inet.h>

#include <QFont>

#include <algorithm>
#include <numeric>

#include "gui/ClassNames.h"

// When the cell is drawn as is, the leading blanks push the words toward the Model column. The
// delegate strips them and draws the words in the Model cell. Sorting by Vendor compares the raw
// VendorText, not this text.
const char *const TDeviceListModel::NotClassifiedText = "                            Not classified yet";

namespace {

const char *const ColumnTitles[TDeviceListModel::ColumnCount] = {"IP Address", "MAC Address", "Vendor",  "Model",
                                                                 "Score",      "Class",       "Feedback"};
// A width of -1 for Score means no preset width, the same value ColumnWidth returns for a column
// out of range.
const int ColumnWidths[TDeviceListModel::ColumnCount] = {100, 110, 150, 120, -1, 120, 120};

// Devices of these classes deserve the user's attention: radios and cameras.
const char *const HighlightedClasses[] = {"wifi_ap",       "ap",    "wifi_soho_router", "wifi_router",
                                          "bluetooth_nap", "camera"};

// Silver colours the unclassified text, PalePink is the background of rows with a highlighted
// class, and LinkBlue colours the Feedback link.
const QColor Silver(0xC0, 0xC0, 0xC0);
const QColor PalePink(0xFF, 0xE7, 0xE6);
const QColor LinkBlue(0x00, 0x33, 0x99);  // the window's link colour

// Folds std::string::compare into -1, 0 or 1 so every Compare branch has the same range. Texts
// compare bytewise, so upper case sorts before lower case.
int CompareTexts(const std::string &first, const std::string &second) {
  const int result = first.compare(second);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int CompareNumbers(int64_t first, int64_t second) { return first < second ? -1 : (first > second ? 1 : 0); }

}  // namespace

TDeviceListModel::TDeviceListModel(TSource source, QObject *parent)
    : QAbstractTableModel(parent), Source(std::move(source)) {}

int TDeviceListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(Rows.size());
}

int TDeviceListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TDeviceListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() >= ColumnCount)
    return QVariant();
  const TRow &row = Rows[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return CellText(row.Detail, row.Feedback, index.column());
    case Qt::ForegroundRole: {
      const QColor colour = CellForeground(row.Detail, row.Feedback, index.column());
      // An invalid QColor becomes an empty QVariant, so the view falls back to its own palette for
      // that cell.
      return colour.isValid() ? QVariant(colour) : QVariant();
    }
    case Qt::BackgroundRole: {
      const QColor colour = RowBackground(row.Detail.ClassText);
      return colour.isValid() ? QVariant(colour) : QVariant();
    }
    case Qt::FontRole:
      if (IsFeedbackLink(row.Detail, row.Feedback, index.column())) {
        QFont font;
        font.setUnderline(true);
        return font;
      }
      return QVariant();
    case Qt::ToolTipRole: {
      const QString tip = CellToolTip(row.Detail, row.Feedback, index.column());
      return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    default: return QVariant();
  }
}

QVariant TDeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
    return QVariant();
  if (role == Qt::DisplayRole)
    return QString(ColumnTitles[section]);
  return QVariant();
}

int TDeviceListModel::ColumnWidth(int column) {
  return column >= 0 && column < ColumnCount ? ColumnWidths[column] : -1;
}

// Sample texts for sizing the columns whose widest content is known in advance; other columns
// return an empty text.
QString TDeviceListModel::WidestText(int column) {
  switch (column) {
    case IPColumn: return QStringLiteral("255.255.255.255");
    case MacColumn: return QStringLiteral("DD:DD:DD:DD:DD:DD");
    case FeedbackColumn: return QStringLiteral("Suggested Correction");
    default: return QString();
  }
}

QString TDeviceListModel::CellText(const TDeviceDetail &detail, int feedbackState, int column) {
  switch (column) {
    case IPColumn: return QString::fromStdString(detail.IPText);
    case MacColumn: return QString::fromStdString(detail.MacText);
    case VendorColumn:
      if (detail.VendorText.empty() && detail.ModelText.empty())
        return QString(NotClassifiedText);
      return QString::fromStdString(detail.VendorText);
    case ModelColumn: return QString::fromStdString(detail.ModelText);
    // A score of zero or below counts as unclassified, so the Score and Feedback cells stay empty
    // and no feedback link is offered.
    case ScoreColumn: return detail.Score <= 0 ? QString() : QString::number(detail.Score);
    case ClassColumn: return TClassNames::Default().DisplayName(detail.ClassText);
    case FeedbackColumn:
      if (detail.Score <= 0)
        return QString();
      switch (feedbackState) {
        case ConfirmedFeedback: return QStringLiteral("Correct");
        case CorrectedFeedback: return QStringLiteral("Suggested Correction");
        // Any other state, NoFeedback included, shows the link text.
        default: return QStringLiteral("Click Here");
      }
    default: return QString();
  }
}

QColor TDeviceListModel::CellForeground(const TDeviceDetail &detail, int feedbackState, int column) {
  if (column == VendorColumn && detail.VendorText.empty() && detail.ModelText.empty())
    return Silver;
  if (IsFeedbackLink(detail, feedbackState, column))
    return LinkBlue;
  return QColor();
}

bool TDeviceListModel::IsFeedbackLink(const TDeviceDetail &detail, int feedbackState, int column) {
  return column == FeedbackColumn && detail.Score > 0 && feedbackState == NoFeedback;
}

const char *const TDeviceListModel::HighlightLegend =
    "Pink rows: radios and cameras (Wi-Fi access points and routers, Bluetooth access points, IP cameras). "
    "Check that each belongs on this network.";

QString TDeviceListModel::CellToolTip(const TDeviceDetail &detail, int feedbackState, int column) {
  if (IsFeedbackLink(detail, feedbackState, column))
    return QStringLiteral("Tell whether this classification is right, or correct it");
  if (column == ClassColumn && !detail.ClassText.empty()) {
    QString tip = QString::fromStdString("Class: " + detail.ClassText);
    // A highlighted class adds the legend under the class line. The other cells of a highlighted
    // row show the legend alone, so hovering anywhere on a pink row explains it.
    if (RowBackground(detail.ClassText).isValid())
      tip += "\n" + QString(HighlightLegend);
    return tip;
  }
  if (RowBackground(detail.ClassText).isValid())
    return QString(HighlightLegend);
  return QString();
}

QColor TDeviceListModel::RowBackground(const std::string &classText) {
  for (const char *highlighted : HighlightedClasses)
    if (classText == highlighted)
      return PalePink;
  return QColor();
}

uint32_t TDeviceListModel::AddressValue(const std::string &text) {
  // inet_addr gives INADDR_NONE (all ones) for an unparsable text, so such
  // a row sorts with 255.255.255.255, after every real device.
  return ntohl(inet_addr(text.c_str()));
}

int TDeviceListModel::Compare(const TDeviceDetail &first, int firstFeedback, const TDeviceDetail &second,
                              int secondFeedback, int column) {
  switch (column) {
    case IPColumn: return CompareNumbers(AddressValue(first.IPText), AddressValue(second.IPText));
    case MacColumn: return CompareTexts(first.MacText, second.MacText);
    case VendorColumn: return CompareTexts(first.VendorText, second.VendorText);
    case ModelColumn: return CompareTexts(first.ModelText, second.ModelText);
    case ScoreColumn: return CompareNumbers(first.Score, second.Score);
    // As shown: by the class's words.
    case ClassColumn:
      return CompareTexts(TClassNames::Default().DisplayName(first.ClassText).toStdString(),
                          TClassNames::Default().DisplayName(second.ClassText).toStdString());
    case FeedbackColumn: return CompareNumbers(firstFeedback, secondFeedback);
    default: return 0;
  }
}

void TDeviceListModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= ColumnCount || Rows.empty())
    return;
  // The comparison reads fresh values, as the user sees them after this.
  UpdateRows();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<size_t> ranking(Rows.size());
  std::iota(ranking.begin(), ranking.end(), size_t{0});
  // stable_sort keeps the previous order among equal keys, so sorting by class after sorting by IP
  // leaves each class in IP order. For descending order the test is flipped rather than the result
  // negated, so equal rows still keep their order.
  std::stable_sort(ranking.begin(), ranking.end(), [&](size_t a, size_t b) {
    const int result = Compare(Rows[a].Detail, Rows[a].Feedback, Rows[b].Detail, Rows[b].Feedback, column);
    return order == Qt::AscendingOrder ? result < 0 : result > 0;
  });
  std::vector<TRow> sorted;
  sorted.reserve(Rows.size());
  // newPosition maps each old row to its sorted row. For example, a ranking of {2,0,1} gives a
  // newPosition of {1,2,0}.
  std::vector<int> newPosition(Rows.size());
  for (size_t position = 0; position < ranking.size(); ++position) {
    sorted.push_back(Rows[ranking[position]]);
    newPosition[ranking[position]] = static_cast<int>(position);
  }
  Rows.swap(sorted);
  // Selection and current cell follow their devices.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex &index : before)
    after.append(this->index(newPosition[static_cast<size_t>(index.row())], index.column()));
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TDeviceListModel::Refresh() {
  UpdateRows();
  AppendNewDevices();
}

void TDeviceListModel::Freeze() { Frozen = true; }

void TDeviceListModel::UpdateRows() {
  // Frozen rows keep their last snapshot, and their Device pointers are not dereferenced again.
  if (Frozen)
    return;
  for (size_t position = 0; position < Rows.size(); ++position) {
    TRow &row = Rows[position];
    TDeviceDetail fresh = Source.Detail(*row.Device);
    // Unchanged snapshots emit nothing, so a repeated Refresh does not repaint every row.
    if (fresh == row.Detail)
      continue;
    const TDeviceDetail before = std::move(row.Detail);
    row.Detail = std::move(fresh);
    AnnounceChanges(static_cast<int>(position), before);
  }
}

// One dataChanged over the span of changed cells; a new class may change the
// background of the whole row.
void TDeviceListModel::AnnounceChanges(int row, const TDeviceDetail &before) {
  const TRow &current = Rows[static_cast<size_t>(row)];
  int first = ColumnCount;
  int last = -1;
  // A class moving into or out of the highlighted set changes the background of every cell, so the
  // span becomes the whole row.
  const bool wholeRow = RowBackground(before.ClassText) != RowBackground(current.Detail.ClassText);
  for (int column = 0; column < ColumnCount; ++column) {
    const bool changed =
        wholeRow || CellText(before, current.Feedback, column) != CellText(current.Detail, current.Feedback, column) ||
        CellForeground(before, current.Feedback, column) != CellForeground(current.Detail, current.Feedback, column);
    if (changed) {
      first = std::min(first, column);
      last = column;
    }
  }
  // If only Score and Class changed, first is 4 and last is 5. Unchanged columns between changed
  // ones fall inside the single span. last stays -1 when the snapshots differ in nothing any cell
  // shows, and then nothing is emitted.
  if (last >= 0)
    emit dataChanged(index(row, first), index(row, last));
}

// New devices are appended at the end, also when the rows are sorted.
void TDeviceListModel::AppendNewDevices() {
  if (Frozen)
    return;
  const size_t count = Source.Count();
  std::vector<TRow> added;
  // Devices are taken by index starting at DevicesSeen. A null device ends the batch, and the same
  // index is asked for again on the next Refresh.
  while (DevicesSeen + added.size() < count) {
    TNetworkDevice *device = Source.Device(DevicesSeen + added.size());
    if (device == nullptr)
      break;
    added.push_back(TRow{device, NoFeedback, Source.Detail(*device)});
  }
  if (added.empty())
    return;
  const int first = static_cast<int>(Rows.size());
  // One insert notification covers the whole batch after the existing rows, so new rows are not
  // placed in sorted order.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
  Rows.insert(Rows.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  endInsertRows();
  DevicesSeen += added.size();
}

TNetworkDevice *TDeviceListModel::DeviceAt(int row) const {
  // Null once frozen, so callers cannot reach a device after Freeze. DetailAt and FeedbackStateAt
  // still answer from the kept rows.
  return !Frozen && row >= 0 && row < rowCount() ? Rows[static_cast<size_t>(row)].Device : nullptr;
}

TDeviceDetail TDeviceListModel::DetailAt(int row) const {
  return row >= 0 && row < rowCount() ? Rows[static_cast<size_t>(row)].Detail : TDeviceDetail();
}

int TDeviceListModel::FeedbackStateAt(int row) const {
  return row >= 0 && row < rowCount() ? Rows[static_cast<size_t>(row)].Feedback : NoFeedback;
}

void TDeviceListModel::SetFeedbackState(int row, TFeedbackState state) {
  // Setting the state a row already has emits nothing, and rows out of range are ignored.
  if (row < 0 || row >= rowCount() || Rows[static_cast<size_t>(row)].Feedback == state)
    return;
  Rows[static_cast<size_t>(row)].Feedback = state;
  // Only the Feedback cell changes, because its text, link colour, underline and tooltip all
  // derive from this state.
  emit dataChanged(index(row, FeedbackColumn), index(row, FeedbackColumn));
}
