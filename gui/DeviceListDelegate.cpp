#include "gui/DeviceListDelegate.h"

#include "gui/DeviceListModel.h"

namespace {
bool IsNotClassifiedRow(const QModelIndex &index) {
  const QModelIndex vendor = index.siblingAtColumn(TDeviceListModel::VendorColumn);
  const QModelIndex model = index.siblingAtColumn(TDeviceListModel::ModelColumn);
  return vendor.data().toString() == TDeviceListModel::NotClassifiedText && model.data().toString().isEmpty();
}
}  // namespace

void TDeviceListDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (index.column() != TDeviceListModel::VendorColumn && index.column() != TDeviceListModel::ModelColumn)
    return;
  if (!IsNotClassifiedRow(index))
    return;
  // The leading blanks of the vendor text carry the words over the Vendor
  // column; drawn cell by cell, the words go to the Model cell in the same
  // silver.
  const QModelIndex vendor = index.siblingAtColumn(TDeviceListModel::VendorColumn);
  if (index.column() == TDeviceListModel::VendorColumn) {
    option->text.clear();
    return;
  }
  option->text = vendor.data().toString().trimmed();
  option->palette.setBrush(QPalette::Text, vendor.data(Qt::ForegroundRole).value<QColor>());
}
