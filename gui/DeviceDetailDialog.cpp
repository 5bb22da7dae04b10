/*
 * Fills the details dialog from a TContent obtained through the stored TReader: a plain-text
 * heading with the device's addresses and classification, then a two-column tree with one bold
 * top-level item per evidence section. Each section is laid out by the shape of its values.
 * Number-only sections become one comma list, a single one-field value sits beside the title, a
 * single several-field value puts its fields under the title, and several values get one child
 * each through ValueItem. Refresh repeats the read and rebuilds the tree.
 */
#include "gui/DeviceDetailDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Every device text in the heading and the window title goes through this helper.
QString Plain(const std::string &text) { return TEvidenceSections::DisplayText(text, false); }

// One line of the tree: a label and a text, the text also as tooltip (a
// long banner is cut by the column).
QTreeWidgetItem *Line(const QString &label, const QString &text) {
  auto *item = new QTreeWidgetItem({label, text});
  item->setToolTip(1, text);
  return item;
}

// A value of one field is one line; a value of several fields is a line
// with its first field's text and a line per field below it.
QTreeWidgetItem *ValueItem(const TEvidenceSections::TValue &value) {
  if (value.Fields.size() == 1)
    return Line(value.Fields.front().Label, value.Fields.front().Text);
  // The parent line has an empty label and the value's Summary as its text, with the fields as
  // children, so the value reads as one line when collapsed.
  auto *item = Line(QString(), value.Summary);
  for (const TEvidenceSections::TField &field : value.Fields)
    item->addChild(Line(field.Label, field.Text));
  return item;
}

// Sections whose values are single numbers (open ports, protocols) read
// best as one list.
bool IsNumberList(const TEvidenceSections::TSection &section) {
  for (const TEvidenceSections::TValue &value : section.Values) {
    // A value with zero or several fields, or a text that toLongLong rejects, makes the whole
    // section a non-list. A section with no values counts as a list and shows an empty value.
    bool number = false;
    if (value.Fields.size() == 1)
      value.Fields.front().Text.toLongLong(&number);
    if (!number)
      return false;
  }
  return true;
}

}  // namespace

TDeviceDetailDialog::TDeviceDetailDialog(QWidget *parent) : QDialog(parent) {
  setWindowTitle("Device Details");
  setObjectName("DeviceDetailDialog");
  resize(680, 640);
  auto *layout = new QVBoxLayout(this);
  Heading = new QLabel;
  Heading->setObjectName("DeviceDetailSummary");
  Heading->setTextFormat(Qt::PlainText);
  Heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(Heading);

  Tree = new QTreeWidget;
  Tree->setObjectName("EvidenceTree");
  Tree->setColumnCount(2);
  Tree->setHeaderLabels({"Evidence", "Value"});
  Tree->setUniformRowHeights(true);
  Tree->setWordWrap(false);
  Tree->header()->setStretchLastSection(true);
  layout->addWidget(Tree, 1);

  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  QPushButton *refresh = buttons->addButton("&Refresh", QDialogButtonBox::ActionRole);
  refresh->setObjectName("RefreshButton");
  connect(refresh, &QPushButton::clicked, this, &TDeviceDetailDialog::Refresh);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void TDeviceDetailDialog::SetDevice(TReader read) {
  Read = std::move(read);
  Refresh();
}

void TDeviceDetailDialog::Refresh() {
  if (Read)
    Fill(Read());
}

void TDeviceDetailDialog::Fill(const TContent &content) {
  const TDeviceDetail &detail = content.Detail;
  // A score above zero is treated as classified. At zero or below, the second heading line says
  // the device is not classified yet.
  QString summary = Plain(detail.IPText) + "   " + Plain(detail.MacText) + "\n";
  if (detail.Score > 0)
    summary += QString("%1 %2 — %3 (score %4)")
                   .arg(Plain(detail.VendorText), Plain(detail.ModelText), content.ClassName)
                   .arg(detail.Score);
  else
    summary += "Not classified yet";
  Heading->setText(summary);
  setWindowTitle("Device Details — " + Plain(detail.IPText));

  // Refresh reuses the same tree, so the old items are dropped before the sections are added
  // again.
  Tree->clear();
  for (const TEvidenceSections::TSection &section : TEvidenceSections::Arrange(content.Evidence)) {
    auto *top = new QTreeWidgetItem({section.Title});
    // The form name is kept in UserRole and in the tooltip, while the column shows the section
    // title.
    top->setData(0, Qt::UserRole, section.FormName);
    top->setToolTip(0, section.FormName);
    QFont bold = top->font(0);
    bold.setBold(true);
    top->setFont(0, bold);
    if (IsNumberList(section)) {
      QStringList numbers;
      for (const TEvidenceSections::TValue &value : section.Values)
        numbers << value.Fields.front().Text;
      top->setText(1, numbers.join(", "));
      top->setToolTip(1, top->text(1));
    } else if (section.Values.size() == 1 && section.Values.front().Fields.size() == 1) {
      top->setText(1, section.Values.front().Fields.front().Text);
      top->setToolTip(1, top->text(1));
    } else if (section.Values.size() == 1) {
      // One value of several fields: its fields straight under the title.
      for (const TEvidenceSections::TField &field : section.Values.front().Fields)
        top->addChild(Line(field.Label, field.Text));
    } else {
      for (const TEvidenceSections::TValue &value : section.Values)
        top->addChild(ValueItem(value));
    }
    Tree->addTopLevelItem(top);
  }
  // Expanding and sizing happen after filling, so nested fields are visible and the label column
  // fits its longest label.
  Tree->expandAll();
  Tree->resizeColumnToContents(0);
}
