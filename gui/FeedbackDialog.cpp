/*
 * Builds the classification feedback dialog: the device's addresses and classification in bold,
 * selectable labels, two answer buttons, an explanatory panel, and a correction box that stays
 * hidden until the user answers no. SetDevice fills the labels, seeds the correction fields with
 * the classification and remembers its class identifier. showEvent returns the dialog to the bare
 * question on every showing. Confirming ends the dialog with ConfirmedResult. The correction's OK
 * accepts only when both vendor and model are non-blank; the caller then reads ActualVendor,
 * ActualModel, ActualClass and ClassChanged.
 */
#include "gui/FeedbackDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/ClassNames.h"
#include "gui/Messages.h"

namespace {

// Bold and selectable with the mouse, so the user can copy an address or a name from the dialog.
QLabel *BoldLabel() {
  auto *label = new QLabel;
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel *WrappedLabel(const QString &text) {
  auto *label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

TFeedbackDialog::TFeedbackDialog(QWidget *parent) : QDialog(parent) {
  setWindowTitle("Classification Feedback");
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // sizes itself to what it shows

  layout->addWidget(new QLabel("The device with properties:"));
  auto *device = new QFormLayout;
  device->addRow("IP Address:", IPAddress = BoldLabel());
  device->addRow("MAC Address:", MacAddress = BoldLabel());
  device->addRow("Name:", Name = BoldLabel());
  layout->addLayout(device);
  layout->addWidget(new QLabel("was classified as:"));
  auto *classification = new QFormLayout;
  classification->addRow("Vendor:", Vendor = BoldLabel());
  classification->addRow("Model:", Model = BoldLabel());
  classification->addRow("Class:", Class = BoldLabel());
  layout->addLayout(classification);
  layout->addWidget(new QLabel("Is this correct?"));

  auto *answers = new QHBoxLayout;
  Classify = new QPushButton("No, I Know Better");
  Correct = new QPushButton("Yes, Classification Is Correct");
  // With auto-default off, a focused answer button does not take Enter. The correction box's OK is
  // the dialog's default instead.
  Classify->setAutoDefault(false);
  Correct->setAutoDefault(false);
  answers->addWidget(Classify);
  answers->addWidget(Correct);
  layout->addLayout(answers);
  layout->addWidget(MakeWhyPanel());
  // The correction box is built here, but showEvent hides it before the dialog first appears.
  layout->addWidget(Correction = MakeClassificationBox());

  // done with ConfirmedResult ends exec with a code distinct from Accepted and Rejected, so the
  // caller can tell a confirmation from a correction or a cancel.
  connect(Correct, &QPushButton::clicked, this, [this] { done(ConfirmedResult); });
  connect(Classify, &QPushButton::clicked, this, &TFeedbackDialog::ShowCorrection);
}

QWidget *TFeedbackDialog::MakeWhyPanel() {
  auto *panel = new QFrame;
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  // The panel takes the tooltip colours of the current palette, which sets it apart from the form
  // around it.
  palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
  palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
  panel->setPalette(palette);
  auto *layout = new QVBoxLayout(panel);
  QLabel *title = BoldLabel();
  title->setText("Why does this matter?");
  layout->addWidget(title);
  QLabel *collaborative = WrappedLabel(
      "Kelvane works through \"Collaborative Classification\". This means that the feedback you give helps "
      "improve the classification results for everyone who uses the system.");
  QLabel *again = WrappedLabel(
      "Giving the correct feedback here also means that when you run Kelvane again in about a week, your feedback "
      "will be reflected in the results.");
  // Gives the wrapped text, and with it the panel, a minimum width. Without it, a word-wrapped
  // label in a fixed-size layout may take a narrow, tall shape.
  collaborative->setMinimumWidth(380);
  layout->addWidget(collaborative);
  layout->addWidget(again);
  return panel;
}

QGroupBox *TFeedbackDialog::MakeClassificationBox() {
  auto *box = new QGroupBox("Correct Classification");
  QFont font = box->font();
  font.setBold(true);
  box->setFont(font);
  // Only the caption is bold: the contents say so themselves, since a font
  // set on a widget spreads to children that leave the attribute unset.
  QFont plain = this->font();
  plain.setBold(false);
  auto *layout = new QVBoxLayout(box);
  // Returns the widget it was given, so a constructor call can be wrapped inline.
  auto plainWidget = [&plain](QWidget *widget) {
    widget->setFont(plain);
    return widget;
  };
  layout->addWidget(plainWidget(WrappedLabel(
      "The Vendor is the name of the company that markets the device. Don't include any Inc or Ltd suffixes.")));
  auto *vendorRow = new QFormLayout;
  vendorRow->addRow(plainWidget(new QLabel("Vendor")), plainWidget(VendorEdit = new QLineEdit));
  layout->addLayout(vendorRow);
  layout->addWidget(plainWidget(
      WrappedLabel("The Model should be the Vendor's name for the device. It is the common name, rather than the "
                   "part number. There is no need to include what the device does.")));
  auto *modelRow = new QFormLayout;
  modelRow->addRow(plainWidget(new QLabel("Model")), plainWidget(ModelEdit = new QLineEdit));
  layout->addLayout(modelRow);
  layout->addWidget(
      plainWidget(WrappedLabel("The Class is what kind of device it is. Pick one of the list, or "
                               "type your own words when none fits.")));
  auto *classRow = new QFormLayout;
  ClassBox = new QComboBox;
  ClassBox->setObjectName("ActualClass");
  // Editable with NoInsert: the user may type a class outside the list, but typed text is not
  // added to the list's items. ActualClass maps the text back to an identifier.
  ClassBox->setEditable(true);
  ClassBox->setInsertPolicy(QComboBox::NoInsert);
  ClassBox->addItems(TClassNames::Default().DisplayNames());
  classRow->addRow(plainWidget(new QLabel("Class")), plainWidget(ClassBox));
  layout->addLayout(classRow);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  OK = new QPushButton("OK");
  auto *cancel = new QPushButton("Cancel");
  plainWidget(OK);
  plainWidget(cancel);
  // OK is the default button, so Enter in a line edit submits the correction through
  // AcceptCorrection.
  OK->setDefault(true);
  buttons->addWidget(OK);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(OK, &QPushButton::clicked, this, &TFeedbackDialog::AcceptCorrection);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  return box;
}

void TFeedbackDialog::SetDevice(const QString &ip, const QString &mac, const QString &name, const QString &vendor,
                                const QString &model, const std::string &className) {
  // ShownClass keeps the identifier, not its display name, because ClassChanged compares it with
  // the identifier from ActualClass.
  ShownClass = className;
  Class->setText(TClassNames::Default().DisplayName(className));
  ClassBox->setCurrentText(TClassNames::Default().DisplayName(className));
  IPAddress->setText(ip);
  MacAddress->setText(mac);
  Name->setText(name);
  Vendor->setText(vendor);
  Model->setText(model);
  // The edits start with the current classification, so a user who corrects only the model keeps
  // the vendor.
  VendorEdit->setText(vendor);
  ModelEdit->setText(model);
}

// Blanks around a name are typing slips; a name of blanks alone is none.
QString TFeedbackDialog::ActualVendor() const { return VendorEdit->text().trimmed(); }
QString TFeedbackDialog::ActualModel() const { return ModelEdit->text().trimmed(); }
// The combo's text, which may be a display name or typed words, goes back through the vocabulary
// to an identifier.
std::string TFeedbackDialog::ActualClass() const { return TClassNames::Default().Identifier(ClassBox->currentText()); }
// An empty identifier counts as no change; any other identifier that differs from the shown one is
// a change.
bool TFeedbackDialog::ClassChanged() const { return !ActualClass().empty() && ActualClass() != ShownClass; }

// Every showing starts with the question alone.
void TFeedbackDialog::showEvent(QShowEvent *event) {
  Correction->hide();
  // Re-enabling the answer buttons undoes what ShowCorrection did during the previous showing.
  Classify->setEnabled(true);
  Correct->setEnabled(true);
  QDialog::showEvent(event);
}

void TFeedbackDialog::ShowCorrection() {
  Correction->show();
  // Once the correction is open, the answer buttons are disabled, so the user finishes with OK or
  // Cancel.
  Classify->setEnabled(false);
  Correct->setEnabled(false);
  VendorEdit->setFocus();
}

void TFeedbackDialog::AcceptCorrection() {
  // Blank or whitespace-only fields keep the dialog open with a message instead of accepting it.
  // The class may be left as it was.
  if (ActualVendor().isEmpty() || ActualModel().isEmpty()) {
    TMessages::Show(this, "Please enter both a vendor and a model.");
    return;
  }
  accept();
}
