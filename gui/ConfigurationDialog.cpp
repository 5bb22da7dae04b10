#include "gui/ConfigurationDialog.h"

#include <arpa/inet.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdint>
#include <exception>

#include "gui/Messages.h"

namespace {

uint32_t DottedValue(const QString &text) { return ntohl(inet_addr(text.toLatin1().constData())); }

QString DottedText(uint32_t value) {
  return QString("%1.%2.%3.%4").arg(value >> 24).arg((value >> 16) & 0xFF).arg((value >> 8) & 0xFF).arg(value & 0xFF);
}

// A value goes into a key=value line: a line break in it would start a line
// of its own (another key) in the file the engine reads.
QByteArray OneLine(const QString &text) {
  QString value = text;
  value.remove('\r');
  value.remove('\n');
  return value.toUtf8();
}

}  // namespace

TConfigurationDialog::TConfigurationDialog(TAdapterLister lister, QString configPath, QWidget *parent)
    : QDialog(parent), Lister(std::move(lister)), ConfigPath(std::move(configPath)) {
  setWindowTitle("Configuration");
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto *group = new QGroupBox("Network Interface");
  auto *grid = new QGridLayout(group);
  auto *intro = new QLabel(
      "Choose the network adapter that Kelvane should use for scanning and enter the IP address settings for "
      "that adapter.");
  intro->setWordWrap(true);
  intro->setMinimumWidth(360);
  grid->addWidget(intro, 0, 0, 1, 2);
  grid->addWidget(new QLabel("Adapter"), 1, 0);
  grid->addWidget(Adapters = new QComboBox, 1, 1);
  grid->addWidget(Name = new QLabel, 2, 1);
  grid->addWidget(new QLabel("IP Address"), 3, 0);
  grid->addWidget(Address = new QLineEdit, 3, 1);
  grid->addWidget(new QLabel("Subnet Mask"), 4, 0);
  grid->addWidget(Mask = new QLineEdit, 4, 1);
  grid->addWidget(Wireless = new QCheckBox("Adapter is wireless (promiscuous mode will be disabled)"), 5, 0, 1, 2);
  layout->addWidget(group);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  OK = new QPushButton("OK");
  auto *cancel = new QPushButton("Cancel");
  OK->setDefault(true);
  buttons->addWidget(OK);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  connect(Adapters, &QComboBox::currentIndexChanged, this, &TConfigurationDialog::AdapterListChange);
  connect(OK, &QPushButton::clicked, this, &TConfigurationDialog::OKButtonClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TConfigurationDialog::showEvent(QShowEvent *event) {
  FillAdapterList();
  if (Adapters->count() > 0) {
    Adapters->setCurrentIndex(0);
    AdapterListChange();
  }
  QDialog::showEvent(event);
}

void TConfigurationDialog::FillAdapterList() {
  const QSignalBlocker quiet(Adapters);
  Adapters->clear();
  Listed.clear();
  try {
    Listed = Lister();
  } catch (const std::exception &error) {
    TMessages::Show(this, QString::fromLocal8Bit(error.what()));
    return;
  }
  for (const TCaptureAdapterInfo &adapter : Listed)
    Adapters->addItem(QString::fromStdString(adapter.Description));
}

void TConfigurationDialog::AdapterListChange() {
  const int selected = Adapters->currentIndex();
  if (selected < 0 || static_cast<size_t>(selected) >= Listed.size())
    return;
  const TCaptureAdapterInfo &adapter = Listed[static_cast<size_t>(selected)];
  Name->setText(QString::fromStdString(adapter.Name));
  Address->setText(QString::fromStdString(adapter.IPAddress));
  Mask->setText(QString::fromStdString(adapter.Netmask));
}

void TConfigurationDialog::OKButtonClick() {
  const int selected = Adapters->currentIndex();
  if (selected < 0 || static_cast<size_t>(selected) >= Listed.size()) {
    TMessages::Show(this, "Please choose an adapter.");
    return;
  }
  if (!WriteConfiguration(Listed[static_cast<size_t>(selected)])) {
    TMessages::Show(this, "Unable to save configuration.");
    return;
  }
  accept();
}

bool TConfigurationDialog::WriteConfiguration(const TCaptureAdapterInfo &adapter) {
  QFile file(ConfigPath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    return false;
  QByteArray text;
  text += "# Automatically generated configuration file\n";
  text += "iface=" + OneLine(QString::fromStdString(adapter.Name)) + "\n";
  text += "iface_address=" + OneLine(Address->text()) + "\n";
  text += "iface_netmask=" + OneLine(Mask->text()) + "\n";
  text += QByteArray("promisc=") + (Wireless->isChecked() ? "false" : "true") + "\n";
  text += "home_net=" + OneLine(NetworkText(Address->text(), Mask->text())) + "\n";
  text += "enable_cli=true\n";
  text += "scan_threads=10\n";
  text += "debug=0\n";
  const bool written = file.write(text) == text.size();
  file.close();
  return written && file.error() == QFileDevice::NoError;
}

QString TConfigurationDialog::NetworkText(const QString &address, const QString &mask) {
  if (address.isEmpty() || mask.isEmpty())
    return QString();
  const uint32_t addressValue = DottedValue(address);
  const uint32_t maskValue = DottedValue(mask);
  int hostBits = 0;
  while (hostBits < 32 && (maskValue & (uint32_t{1} << hostBits)) == 0)
    ++hostBits;
  return DottedText(addressValue & maskValue) + "/" + QString::number(32 - hostBits);
}
