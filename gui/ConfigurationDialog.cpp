/*
 * Lets the user pick a capture adapter and a classification service, and saves them as key=value
 * lines at ConfigPath. On every show the adapter list is refilled from the Lister callback and the
 * first adapter's settings are shown; then the existing file is read to reselect the saved adapter
 * and service. OK checks the adapter and the host:port address, rewrites the file while keeping
 * unrelated lines, and then provides the bundled root certificate if it is needed. Check runs
 * TServiceCheck synchronously against the chosen address and shows the outcome in Status.
 */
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
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdint>
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "gui/Messages.h"
#include "gui/ServiceCheck.h"

namespace {

// inet_addr gives network byte order; ntohl puts the first octet in the top byte. Text that is not
// a dotted address yields INADDR_NONE, which reads as 255.255.255.255.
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

// The key of a "key=value" line; "" for comments and lines without '='.
QByteArray LineKey(const QByteArray &line) {
  const QByteArray trimmed = line.trimmed();
  if (trimmed.startsWith('#'))
    return QByteArray();
  const qsizetype equals = trimmed.indexOf('=');
  // An '=' at position 0 also yields an empty key, so that line matches no setting.
  return equals <= 0 ? QByteArray() : trimmed.left(equals);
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
  layout->addWidget(MakeServiceGroup());

  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  OK = new QPushButton("OK");
  auto *cancel = new QPushButton("Cancel");
  OK->setDefault(true);
  buttons->addWidget(OK);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // Fires for the user's choice and for the setCurrentIndex calls at show time; FillAdapterList
  // blocks it while refilling.
  connect(Adapters, &QComboBox::currentIndexChanged, this, &TConfigurationDialog::AdapterListChange);
  connect(OK, &QPushButton::clicked, this, &TConfigurationDialog::OKButtonClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QGroupBox *TConfigurationDialog::MakeServiceGroup() {
  auto *group = new QGroupBox("Classification Service");
  auto *grid = new QGridLayout(group);
  auto *intro = new QLabel(
      "Kelvane asks a classification service what each device is, over HTTPS. It checks the service's "
      "certificate against RootCert.pem in the configuration's folder.");
  intro->setWordWrap(true);
  grid->addWidget(intro, 0, 0, 1, 3);
  Bundled = new QRadioButton(QString("The bundled service on this computer (%1)").arg(TServiceCheck::BundledAddress));
  Other = new QRadioButton("Another service at");
  ServiceAddress = new QLineEdit;
  ServiceAddress->setPlaceholderText("host:port");
  Check = new QPushButton("Check");
  // Off, so the focused Check button never takes Enter; Enter stays with the default OK button.
  Check->setAutoDefault(false);
  Status = new QLabel;
  Status->setObjectName("ServiceStatus");
  Status->setWordWrap(true);
  Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(Bundled, 1, 0, 1, 3);
  grid->addWidget(Other, 2, 0);
  grid->addWidget(ServiceAddress, 2, 1);
  grid->addWidget(Check, 2, 2);
  grid->addWidget(Status, 3, 0, 1, 3);
  Bundled->setChecked(true);
  ServiceAddress->setEnabled(false);
  // The address field is editable only while Other is chosen; switching the choice or editing the
  // address clears a stale status.
  connect(Other, &QRadioButton::toggled, ServiceAddress, &QWidget::setEnabled);
  connect(Other, &QRadioButton::toggled, Status, &QLabel::clear);
  connect(ServiceAddress, &QLineEdit::textEdited, Status, &QLabel::clear);
  connect(Check, &QPushButton::clicked, this, &TConfigurationDialog::CheckService);
  return group;
}

void TConfigurationDialog::showEvent(QShowEvent *event) {
  // Order matters: fill the list, show the first adapter, then let the saved configuration
  // override that choice.
  FillAdapterList();
  if (Adapters->count() > 0) {
    Adapters->setCurrentIndex(0);
    // Called directly because the first addItem already made index 0 current while signals were
    // blocked, so setCurrentIndex(0) emits nothing.
    AdapterListChange();
  }
  ReadExistingConfiguration();
  QDialog::showEvent(event);
}

// Opened again from Settings: the adapter and service of the file now.
void TConfigurationDialog::ReadExistingConfiguration() {
  QFile file(ConfigPath);
  constexpr qint64 MaxBytes = 1 << 20;  // a configuration is a few lines
  // Without a readable file the defaults stay: the first adapter and the bundled service.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    return;
  QString service;
  for (const QByteArray &line : file.read(MaxBytes).split('\n')) {
    const QByteArray key = LineKey(line);
    // The value is everything after the first '='. A line without '=' yields the whole line, but
    // its key is empty, so it is ignored.
    const QString value = QString::fromUtf8(line.mid(line.indexOf('=') + 1)).trimmed();
    // A repeated key leaves its last value, matching what the engine reads.
    if (key == "iface")
      ExistingInterface = value;
    else if (key == "classification_server")
      service = value;
  }
  // If no adapter has the saved name, the first stays selected. A match fires AdapterListChange,
  // so address and mask come from the adapter, not from the file.
  for (size_t index = 0; index < Listed.size(); ++index)
    if (QString::fromStdString(Listed[index].Name) == ExistingInterface)
      Adapters->setCurrentIndex(static_cast<int>(index));
  // An empty or bundled address selects the bundled choice and leaves the address field empty.
  const bool bundled = service.isEmpty() || service == TServiceCheck::BundledAddress;
  (bundled ? Bundled : Other)->setChecked(true);
  ServiceAddress->setText(bundled ? QString() : service);
}

QString TConfigurationDialog::ServiceAddressText() const {
  return Bundled->isChecked() ? QString(TServiceCheck::BundledAddress) : ServiceAddress->text().trimmed();
}

QString TConfigurationDialog::RootCertPath() const {
  return QFileInfo(ConfigPath).absoluteDir().filePath("RootCert.pem");
}

void TConfigurationDialog::ShowStatus(bool ok, const QString &text) {
  Status->setStyleSheet(ok ? "color: #006400" : "color: #b00000");
  Status->setText(text);
}

void TConfigurationDialog::CheckService() {
  // The bundled service's CA is what RootCert.pem will hold once OK copies it.
  QString rootCert = RootCertPath();
  // Before OK has copied RootCert.pem, the bundled certificate's own file is checked against
  // instead.
  if (Bundled->isChecked() && !QFileInfo::exists(rootCert) && !TServiceCheck::BundledRootCert().isEmpty())
    rootCert = TServiceCheck::BundledRootCert();
  Check->setEnabled(false);
  const QCursor wait(Qt::WaitCursor);
  setCursor(wait);
  // Blocks the UI thread until the check returns, so Check is disabled and the wait cursor shown
  // meanwhile.
  const TServiceCheck::TResult result = TServiceCheck::Check(ServiceAddressText(), rootCert);
  unsetCursor();
  Check->setEnabled(true);
  QString text = result.Text;
  // The start-up hint is added only to failures of the bundled service.
  if (!result.Ok && Bundled->isChecked())
    text +=
        " The bundled service is started with the engine by ./run.sh, or by hand: kelvane-classifyd --cert "
        "certs/server.pem --key certs/server.key.";
  ShowStatus(result.Ok, text);
}

// The bundled service's certificate is made with the set-up's own CA: its
// certificate goes beside the configuration unless one is there already.
bool TConfigurationDialog::ProvideBundledRootCert() {
  // Nothing to do for another service, or when RootCert.pem already exists; an existing file is
  // never replaced.
  if (!Bundled->isChecked() || QFileInfo::exists(RootCertPath()))
    return true;
  const QString bundled = TServiceCheck::BundledRootCert();
  // Having no bundled certificate to copy counts as success.
  return bundled.isEmpty() || QFile::copy(bundled, RootCertPath());
}

void TConfigurationDialog::FillAdapterList() {
  // Suppresses currentIndexChanged during clear and addItem, so AdapterListChange never reads a
  // half-filled Listed.
  const QSignalBlocker quiet(Adapters);
  Adapters->clear();
  Listed.clear();
  try {
    // If listing throws, the list stays empty and OK later refuses with "choose an adapter".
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
  QString host;
  quint16 port = 0;
  // The bundled address goes through the same host:port check.
  if (!TServiceCheck::SplitAddress(ServiceAddressText(), host, port)) {
    TMessages::Show(this,
                    "Please enter the classification service's address as host:port (for example "
                    "classify.example.net:8443).");
    return;
  }
  // The configuration is written before the certificate is copied; a failed copy is reported, but
  // the dialog still accepts.
  if (!WriteConfiguration(Listed[static_cast<size_t>(selected)])) {
    TMessages::Show(this, "Unable to save configuration.");
    return;
  }
  if (!ProvideBundledRootCert())
    TMessages::Show(this, "Unable to copy the bundled service's certificate to " + RootCertPath() + ".");
  accept();
}

bool TConfigurationDialog::WriteConfiguration(const TCaptureAdapterInfo &adapter) {
  // The order matters: a new file gets entries 0 to 4, then fixed defaults, then entry 5, the
  // service, last.
  const std::vector<std::pair<QByteArray, QByteArray>> chosen = {
      {"iface", OneLine(QString::fromStdString(adapter.Name))},
      {"iface_address", OneLine(Address->text())},
      {"iface_netmask", OneLine(Mask->text())},
      {"promisc", Wireless->isChecked() ? "false" : "true"},
      {"home_net", OneLine(NetworkText(Address->text(), Mask->text()))},
      {"classification_server", OneLine(ServiceAddressText())}};
  QByteArray text;
  QFile existing(ConfigPath);
  if (existing.open(QIODevice::ReadOnly | QIODevice::Text)) {
    // The user's other lines stay as they are; each chosen key takes the
    // place of its first line and its repeats go (the engine would take the
    // last one, not the one chosen here).
    std::vector<bool> written(chosen.size(), false);
    for (const QByteArray &line : existing.readAll().split('\n')) {
      const QByteArray key = LineKey(line);
      const auto found =
          std::find_if(chosen.begin(), chosen.end(), [&](const auto &entry) { return entry.first == key; });
      if (found == chosen.end()) {
        // Splitting text that ends in '\n' leaves a trailing empty piece, which this turns into an
        // extra blank line.
        text += line + "\n";
        continue;
      }
      const size_t index = static_cast<size_t>(found - chosen.begin());
      if (!written[index])
        text += found->first + "=" + found->second + "\n";
      written[index] = true;
    }
    existing.close();
    // Trims trailing blank lines down to one final newline: "a\n\n\n" becomes "a\n".
    while (text.endsWith("\n\n"))
      text.chop(1);
    // Keys the file lacked are appended after the user's lines.
    for (size_t index = 0; index < chosen.size(); ++index)
      if (!written[index])
        text += chosen[index].first + "=" + chosen[index].second + "\n";
  } else {
    text += "# Automatically generated configuration file\n";
    for (size_t index = 0; index < 5; ++index)
      text += chosen[index].first + "=" + chosen[index].second + "\n";
    text += "enable_cli=true\n";
    text += "scan_threads=10\n";
    text += "debug=0\n";
    text += chosen[5].first + "=" + chosen[5].second + "\n";
  }
  QFile file(ConfigPath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    return false;
  const bool written = file.write(text) == text.size();
  file.close();
  // close() flushes, so both the byte count and the device error after closing are checked.
  return written && file.error() == QFileDevice::NoError;
}

QString TConfigurationDialog::NetworkText(const QString &address, const QString &mask) {
  // An empty address or mask gives an empty home_net.
  if (address.isEmpty() || mask.isEmpty())
    return QString();
  const uint32_t addressValue = DottedValue(address);
  const uint32_t maskValue = DottedValue(mask);
  int hostBits = 0;
  while (hostBits < 32 && (maskValue & (uint32_t{1} << hostBits)) == 0)
    ++hostBits;
  return DottedText(addressValue & maskValue) + "/" + QString::number(32 - hostBits);
}
