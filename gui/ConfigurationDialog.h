// "Configuration": on the first start (and from Settings later), the user
// picks the capture adapter and its address settings and the classification
// service (the bundled one on this computer, or another at host:port, whose
// certificate can be checked here), and the dialog writes the engine's
// configuration file from them. An existing file keeps its other lines.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "net/NetworkAdapter.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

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
  QRadioButton *BundledServiceButton() const { return Bundled; }
  QRadioButton *OtherServiceButton() const { return Other; }
  QLineEdit *ServiceAddressEdit() const { return ServiceAddress; }
  QPushButton *CheckServiceButton() const { return Check; }
  QLabel *ServiceStatus() const { return Status; }

  // The classification_server the dialog writes.
  QString ServiceAddressText() const;
  // RootCert.pem beside the configuration file (the engine's folder).
  QString RootCertPath() const;
  // Checks the chosen service (TServiceCheck) and shows the verdict.
  void CheckService();

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  void FillAdapterList();
  void AdapterListChange();
  void OKButtonClick();
  bool WriteConfiguration(const TCaptureAdapterInfo &adapter);
  QGroupBox *MakeServiceGroup();
  void ReadExistingConfiguration();
  void ShowStatus(bool ok, const QString &text);
  bool ProvideBundledRootCert();

  TAdapterLister Lister;
  QString ConfigPath;
  std::vector<TCaptureAdapterInfo> Listed;
  QComboBox *Adapters;
  QLabel *Name;
  QLineEdit *Address;
  QLineEdit *Mask;
  QCheckBox *Wireless;
  QPushButton *OK;
  QRadioButton *Bundled;
  QRadioButton *Other;
  QLineEdit *ServiceAddress;
  QPushButton *Check;
  QLabel *Status;
  QString ExistingInterface;  // iface of the file being edited
};
