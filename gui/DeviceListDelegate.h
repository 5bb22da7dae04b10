// Draws the device list's cells. The one change to the standard drawing:
// an unclassified device's "Not classified yet" runs on from the empty
// Vendor cell into the empty Model cell, so the words stand under Model.
#pragma once

#include <QStyledItemDelegate>

class TDeviceListDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
