// The window's device list: one row per device of the engine's table, seven
// columns. Rows keep their device when sorted; the feedback a user gave
// lives only here. Each row keeps the display values it last showed, so a
// refresh announces only the cells that changed and appends the devices that
// are new, and selection and scroll position survive it.
//
// The model reads the engine only through the calls it is given (the
// engine's locked accessors) and only on the GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/FrontEndAccess.h"

class TNetworkDevice;

class TDeviceListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn {
    IPColumn,
    MacColumn,
    VendorColumn,
    ModelColumn,
    ScoreColumn,
    ClassColumn,
    FeedbackColumn,
    ColumnCount
  };
  enum TFeedbackState { NoFeedback = 0, ConfirmedFeedback = 1, CorrectedFeedback = 2 };

  // How the model reaches the device table.
  struct TSource {
    std::function<size_t()> Count;
    std::function<TNetworkDevice *(size_t)> Device;  // null past the end
    std::function<TDeviceDetail(const TNetworkDevice &)> Detail;
  };

  explicit TDeviceListModel(TSource source, QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  // Column -1 (a cleared sort indicator) leaves the rows in their order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // Reads every row's device again and announces the changed cells, then
  // appends rows for devices added to the table since the last refresh.
  void Refresh();

  // Once the engine has stopped, its devices are gone: the model then keeps
  // showing (and sorting) the values it last read and reads nothing more.
  void Freeze();
  bool IsFrozen() const { return Frozen; }

  TNetworkDevice *DeviceAt(int row) const;  // null once frozen
  TDeviceDetail DetailAt(int row) const;
  int FeedbackStateAt(int row) const;
  void SetFeedbackState(int row, TFeedbackState state);

  static int ColumnWidth(int column);  // pixels; -1 for the view's default
  // The longest text a column of fixed-form values shows ("" for free text).
  static QString WidestText(int column);
  // The text of a cell for these display values and feedback state.
  static QString CellText(const TDeviceDetail &detail, int feedbackState, int column);
  // Silver for a vendor cell of an unclassified device; the link colour for
  // a feedback cell still waiting for the user (a click opens the feedback
  // dialog); invalid (the view's colour) otherwise.
  static QColor CellForeground(const TDeviceDetail &detail, int feedbackState, int column);
  // The feedback cell that is a link: drawn underlined in the link colour.
  static bool IsFeedbackLink(const TDeviceDetail &detail, int feedbackState, int column);
  // The tooltip of a cell: what the feedback link does, the class's
  // identifier, and on pink rows what the colour means; "" none.
  static QString CellToolTip(const TDeviceDetail &detail, int feedbackState, int column);
  // What the pink rows mean, for the tooltip and the window's legend.
  static const char *const HighlightLegend;
  // Pale pink for the classes worth a second look; invalid otherwise.
  static QColor RowBackground(const std::string &classText);
  // A dotted address as a number; an unparsable text counts as the highest.
  static uint32_t AddressValue(const std::string &text);
  // Negative, zero or positive, as the first row sorts before, with or after
  // the second in ascending order.
  static int Compare(const TDeviceDetail &first, int firstFeedback, const TDeviceDetail &second, int secondFeedback,
                     int column);
  // The prefix of the vendor text of an unclassified device: with the model
  // cell empty too, the words stand under the Model column.
  static const char *const NotClassifiedText;

 private:
  struct TRow {
    TNetworkDevice *Device = nullptr;
    int Feedback = NoFeedback;
    TDeviceDetail Detail;
  };

  void UpdateRows();
  void AppendNewDevices();
  void AnnounceChanges(int row, const TDeviceDetail &before);

  TSource Source;
  std::vector<TRow> Rows;
  size_t DevicesSeen = 0;  // table entries already given a row
  bool Frozen = false;
};
