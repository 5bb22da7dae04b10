/*
 * Builds a fixed-size dialog with the product name, a notice, a version label and clickable link
 * labels. The version text is filled in each time the dialog is shown, not in the constructor.
 * Every link is opened through TLinks::Open.
 */
#include "gui/AboutDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/Tollard.h"
#include "gui/Links.h"

namespace {

// A label that opens url when clicked, drawn as a link.
QLabel *LinkLabel(const QString &text, const QUrl &url, bool bold) {
  // The label text is HTML-escaped so any markup characters in it show literally; bold wraps it in
  // <b> tags inside the anchor.
  auto *label = new QLabel(QString("<a href=\"%1\" style=\"color:#0000ff\">%2%3%4</a>")
                               .arg(url.toString(), bold ? "<b>" : "", text.toHtmlEscaped(), bold ? "</b>" : ""));
  label->setCursor(Qt::PointingHandCursor);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  // The activated href is handed to TLinks::Open; the label itself only reports the click.
  QObject::connect(label, &QLabel::linkActivated, label, [](const QString &link) { TLinks::Open(QUrl(link)); });
  return label;
}

}  // namespace

TAboutDialog::TAboutDialog(QWidget *parent) : QDialog(parent) {
  setWindowTitle("About Kelvane");
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 5, 5, 5);
  // SetFixedSize ties the dialog to its layout's size hint, so it cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto *name = new QLabel("Kelvane");
  QFont nameFont("Arial", 21);
  nameFont.setBold(true);
  name->setFont(nameFont);
  layout->addWidget(name);
  auto *notice = new QLabel(
      "Copyright (c) Ostrell and the Kelvane developers.\nKelvane finds the devices of a network segment and "
      "identifies them.");
  layout->addWidget(notice);
  layout->addWidget(Version = new QLabel);
  layout->addWidget(LinkLabel("Learn more about Kelvane", TLinks::ProductPage(), true));
  // The maker's link is added only when TLinks gives a non-empty URL.
  if (const QUrl maker = TLinks::MakerHomePage(); !maker.isEmpty())
    layout->addWidget(LinkLabel(maker.toString(), maker, false));

  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  auto *close = new QPushButton("Close");
  close->setDefault(true);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutDialog::showEvent(QShowEvent *event) {
  // The text is set on every show, so the label always holds the current build's version.
  Version->setText("Version: " + BuildVersionText());
  QDialog::showEvent(event);
}

QString TAboutDialog::VersionText(int major, int minor, int patch, bool prerelease) {
  QString text = QString::asprintf("%d.%d.%d", major, minor, patch);
  if (prerelease)
    text += " Beta";
  return text;
}

QString TAboutDialog::BuildVersionText() {
  QString text = EngineVersion;
  // The build macro is compile-time; any nonzero value marks a pre-release and adds " Beta".
  if (KELVANE_PRERELEASE_BUILD != 0)
    text += " Beta";
  return text;
}
