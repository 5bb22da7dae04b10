// "Configuration": on the first start, the user picks the capture adapter
// and its address settings, and the dialog writes the engine's
// configuration file from them.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "net/NetworkAdapter.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TConfigurationDialog : public QDialog {
  Q_OBJECT

 public:
  // Lists the capture adapters; raises std::exception with the text to show.
  using TAdapterLister = std::function<std::vector<TCaptureAdapterInfo>()>;

  // configPath: the file OK writes ("scanner.conf" in the working directory).
  explicit TConfigurationDialog(TAdapterLister lister = ListCaptureAdapters, QString configPath = "scanner.conf",
                                QWidget *parent = nullptr);

  // "network/prefix" of address and mask ("192.168.1.0/24"); empty when
  // either is empty. An unparsable text counts as 255.255.255.255.
  static QString NetworkText(const QString &address, const QString &mask);

  QComboBox *AdapterList() const { return Adapters; }
  QLabel *AdapterName() const { return Name; }
  QLineEdit *IPAddressEdit() const { return Address; }
  QLineEdit *SubnetMaskEdit() const { return Mask; }
  QCheckBox *IsWireless() const { return Wireless; }
  QPushButton *OKButton() const { return OK; }

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  void FillAdapterList();
  void AdapterListChange();
  void OKButtonClick();
  bool WriteConfiguration(const TCaptureAdapterInfo &adapter);

  TAdapterLister Lister;
  QString ConfigPath;
  std::vector<TCaptureAdapterInfo> Listed;
  QComboBox *Adapters;
  QLabel *Name;
  QLineEdit *Address;
  QLineEdit *Mask;
  QCheckBox *Wireless;
  QPushButton *OK;
};
