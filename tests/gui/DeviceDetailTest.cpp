// The device detail view: the display form of network text, every form of
// the evidence vocabulary arranged into sections, and the view opened from
// the main window over the office network's evidence.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "base/TollardUtils.h"
#include "evidence/EvidenceRecord.h"
#include "evidence/EvidenceVocabulary.h"
#include "gui/ClassNames.h"
#include "gui/DeviceDetailDialog.h"
#include "gui/DeviceListModel.h"
#include "gui/EvidenceSections.h"
#include "gui/MainWindow.h"
#include "gui/SyntheticDevices.h"
#include "net/IPAddress.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// What labels a failure, Text is the input, Escaped says Text is already in EscapeString form and
// must be read back first, and Shown is the expected display text.
struct TDisplayCase {
  const char *What;
  std::string Text;
  bool Escaped;
  QString Shown;
};

// True when a text would show a control or formatting character as such.
bool HasRawControl(const QString &text) {
  // Covers C0 controls, DEL, the C1 range 0x80 to 0x9F, and characters of the format category such
  // as bidi overrides and zero-width spaces.
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Format ||
        (c.unicode() >= 0x80 && c.unicode() <= 0x9F))
      return true;
  return false;
}

// Every text of a tree, top to bottom, "label|text" per item.
QStringList TreeLines(const QTreeWidget &tree) {
  QStringList lines;
  // std::function lets the lambda call itself; each level adds two spaces of indent, and columns 0
  // and 1 are joined by a bar.
  std::function<void(const QTreeWidgetItem *, int)> walk = [&](const QTreeWidgetItem *item, int depth) {
    lines << QString(depth * 2, ' ') + item->text(0) + "|" + item->text(1);
    for (int child = 0; child < item->childCount(); ++child)
      walk(item->child(child), depth + 1);
  };
  for (int top = 0; top < tree.topLevelItemCount(); ++top)
    walk(tree.topLevelItem(top), 0);
  return lines;
}

}  // namespace

TEST(EvidenceSectionsTest, DisplayTextEscapesWhatWouldForgeOrHideText) {
  const TDisplayCase cases[] = {
      {"plain text", "HP LaserJet 4250", false, "HP LaserJet 4250"},
      {"line breaks cannot forge lines", "name\r\nclass: router", false, "name\\r\\nclass: router"},
      {"tab", "a\tb", false, "a\\tb"},
      {"backslash doubled, so \\x41 is not a byte", "C:\\x41", false, "C:\\\\x41"},
      {"terminal escape", std::string("\x1b[2Jcleared"), false, "\\x1b[2Jcleared"},
      {"NUL inside", std::string("ab\0cd", 5), false, "ab\\x00cd"},
      {"DEL", "a\x7f", false, "a\\x7f"},
      {"UTF-8 stands",
       "K\xc3\xbc"
       "che",
       false, "K\u00fcche"},
      {"not UTF-8", "caf\xe9", false, "caf\\xe9"},
      {"overlong slash", "\xc0\xaf", false, "\\xc0\\xaf"},
      {"sequence cut at the end", "x\xe2\x80", false, "x\\xe2\\x80"},
      {"encoded surrogate", "\xed\xa0\x80", false, "\\xed\\xa0\\x80"},
      {"C1 control",
       "a\xc2\x85"
       "b",
       false, "a\\u{0085}b"},
      {"right-to-left override", "file\xe2\x80\xaegpj.exe", false, "file\\u{202E}gpj.exe"},
      {"zero-width space", "ad\xe2\x80\x8bmin", false, "ad\\u{200B}min"},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       false, "a\\u{2028}b"},
      {"escaped form read back: UTF-8 shows",
       EscapeString("K\xc3\xbc"
                    "che"),
       true, "K\u00fcche"},
      {"escaped form read back: control escaped", EscapeString("\x1b[31mred\r\n"), true, "\\x1b[31mred\\r\\n"},
      {"escaped form read back: quote and backslash", EscapeString("\"a\\b\""), true, "\"a\\\\b\""},
      {"empty", "", false, ""},
  };
  for (const TDisplayCase &c : cases) {
    const QString shown = TEvidenceSections::DisplayText(c.Text, c.Escaped);
    EXPECT_EQ(shown, c.Shown) << c.What;
    // Independent of the expected text, no displayed string may carry a raw control or format
    // character.
    EXPECT_FALSE(HasRawControl(shown)) << c.What;
  }
}

// Every form of the vocabulary, with every field set, shows as its own
// section in the vocabulary's order with each field labelled: a form added
// to the vocabulary reaches the window without a change there.
TEST(EvidenceSectionsTest, EveryVocabularyFormShowsWithItsFields) {
  // The constructor itself records an ip_address value for the device before any record is added
  // here.
  TNetworkDevice device(TIPAddress(0xC6120114u));
  for (const TEvidenceForm &form : TEvidenceVocabulary::All()) {
    TEvidenceRecord record(form);
    for (const TEvidenceField &field : form.Fields) {
      std::string text = std::string(form.Name) + "." + std::string(field.Name);
      // Each field gets a text its type accepts: 7 for numbers, the set word for flags, the fixed
      // text for fixed fields, and form.field otherwise.
      if (field.Type == TFieldType::Number)
        text = "7";
      else if (field.Type == TFieldType::Flag)
        text = std::string(field.FlagWord(true));
      else if (field.Type == TFieldType::Fixed)
        text = std::string(field.FixedText());
      record.Set(field.Name, text);
    }
    device.AddEvidence(std::string(form.Name), TMultiTypeMapValue::FromRecord(record));
  }
  // Arrange groups the evidence map into sections, one per form name.
  const auto sections = TEvidenceSections::Arrange(device.GetEvidence());
  std::vector<std::string> expectedOrder;
  for (const TEvidenceForm &form : TEvidenceVocabulary::All())
    expectedOrder.emplace_back(form.Name);
  std::vector<std::string> order;
  for (const auto &section : sections)
    order.push_back(section.FormName.toStdString());
  // The constructor's own ip_address comes first among that form's values;
  // every form is there once, in the vocabulary's order.
  EXPECT_EQ(order, expectedOrder);
  for (const auto &section : sections) {
    const TEvidenceForm *form = TEvidenceVocabulary::Find(section.FormName.toStdString());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(section.Title.toStdString(), form->Title);
    // The last value is the record added above; for ip_address the constructor's value comes
    // first.
    const TEvidenceSections::TValue &value = section.Values.back();
    for (const TEvidenceField &field : form->Fields) {
      // Fixed fields are not looked for among the labelled fields.
      if (field.Type == TFieldType::Fixed)
        continue;
      // Labels are compared as FieldLabel renders them, not as raw field names.
      const QString label = TEvidenceSections::FieldLabel(field.Name);
      const bool shown = std::any_of(value.Fields.begin(), value.Fields.end(),
                                     [&](const TEvidenceSections::TField &f) { return f.Label == label; });
      EXPECT_TRUE(shown) << form->Name << "." << field.Name;
    }
  }
}

// A name outside the vocabulary still gets a section, titled with that name, and its text is shown
// escaped, so the newline appears as \n.
TEST(EvidenceSectionsTest, UndeclaredNamesShowUnderTheirOwnName) {
  TNetworkDevice device(TIPAddress(0xC6120114u));
  device.AddStringEvidence("legacy_note", "first\nsecond");
  const auto sections = TEvidenceSections::Arrange(device.GetEvidence());
  // Two sections: the ip_address from the constructor, then the undeclared one.
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].FormName, "ip_address");
  EXPECT_EQ(sections[1].Title, "legacy_note");
  ASSERT_EQ(sections[1].Values.size(), 1u);
  EXPECT_EQ(sections[1].Values[0].Fields[0].Text, "first\\nsecond");
}

TEST(ClassNamesTest, DescriptionsStandForIdentifiers) {
  TClassNames names;
  // Only class lines add entries, so the count is 3: a CRLF ending is tolerated, map and parent
  // lines add no class, and a class without a description shows its identifier.
  names.Parse(
      "# comment\n"
      "class printer             Printer or multifunction printer/copier\n"
      "class wifi_soho_router    Home or small-office Wi-Fi router\r\n"
      "map hw.device Router = router\n"
      "class bare\n"
      "parent wifi_soho_router = router\n");
  EXPECT_EQ(names.Size(), 3u);
  EXPECT_EQ(names.DisplayName("wifi_soho_router"), "Home or small-office Wi-Fi router");
  EXPECT_EQ(names.DisplayName("bare"), "bare");
  EXPECT_EQ(names.DisplayName("unknown_class"), "unknown_class");
  EXPECT_EQ(names.DisplayName(""), "");
  EXPECT_EQ(names.DisplayNames(),
            QStringList({"Printer or multifunction printer/copier", "Home or small-office Wi-Fi router", "bare"}));
  // Identifier matches descriptions case-insensitively and trims spaces; text matching no class or
  // description comes back as it was given.
  EXPECT_EQ(names.Identifier("home or small-office wi-fi router"), "wifi_soho_router");
  EXPECT_EQ(names.Identifier(" printer "), "printer");
  EXPECT_EQ(names.Identifier("Coffee machine"), "Coffee machine");
  // The build's own vocabulary is found and read.
  EXPECT_GT(TClassNames::Default().Size(), 20u);
  EXPECT_EQ(TClassNames::Default().DisplayName("wifi_soho_router"), "Home or small-office Wi-Fi router");
}

class DeviceDetailWindowTest : public ::testing::Test {
 protected:
  // Writes an empty configuration file into a temporary directory, fills the synthetic office
  // network with its devices and evidence, and builds the window over them. It then waits until
  // the engine runs and calls UpdateListTimer once, so rows exist before a test looks for them.
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    const QString config = Dir.filePath("scanner.conf");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (const TSyntheticDevices::TEntry &entry : TSyntheticDevices::OfficeNetwork())
      Devices.Add(entry);
    Devices.AddOfficeEvidence();
    Window = std::make_unique<TMainWindow>(Devices.Calls(), nullptr, TConfigurationDialog::TAdapterLister(), config);
    Window->show();
    ASSERT_TRUE(WaitFor([&] { return Window->IsEngineRunning(); }));
    Window->UpdateListTimer();
  }
  // Finds a row by the IP text of its detail; -1 means absent, which each test rejects with
  // ASSERT_GE.
  int RowOf(const std::string &ip) const {
    for (int row = 0; row < Window->Model()->rowCount(); ++row)
      if (Window->Model()->DetailAt(row).IPText == ip)
        return row;
    return -1;
  }

  QTemporaryDir Dir;
  TSyntheticDevices Devices;
  std::unique_ptr<TMainWindow> Window;
};

TEST_F(DeviceDetailWindowTest, CameraShowsEveryFormItSentWithNetworkTextEscaped) {
  const int row = RowOf("198.18.1.20");
  ASSERT_GE(row, 0);
  const QModelIndex cell = Window->Model()->index(row, TDeviceListModel::IPColumn);
  QTableView *list = Window->DeviceList();
  // A double click as the desktop delivers it: the first click, then the
  // second one that makes it double.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(cell).center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(cell).center());
  TDeviceDetailDialog *view = Window->DetailDialog();
  ASSERT_TRUE(WaitFor([&] { return view->isVisible(); })) << "a double click opens the view";
  EXPECT_TRUE(view->Summary()->text().contains("198.18.1.20"));
  EXPECT_TRUE(view->Summary()->text().contains("IP camera or web cam")) << "the class in words";

  QStringList titles;
  for (int top = 0; top < view->EvidenceTree()->topLevelItemCount(); ++top)
    titles << view->EvidenceTree()->topLevelItem(top)->text(0);
  // Each form the camera sent must appear as a top-level item titled with its vocabulary title.
  for (const char *form : {"dhcp", "mdns", "ssdp", "upnp", "lldp", "looked_up_name", "http_user_agent", "tls_client",
                           "tcp_port", "dns_name"}) {
    const std::string_view title = TEvidenceVocabulary::Find(form)->Title;
    EXPECT_TRUE(titles.contains(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())))) << form;
  }

  const QStringList lines = TreeLines(*view->EvidenceTree());
  const QString all = lines.join("\n");
  // The instance keeps its terminal escape as visible \x1b text. The last entry has an empty label
  // and a value named by its key fields, joined by two spaces.
  for (const char *expected :
       {"Open TCP port|80, 443, 554", "host name|axis-m3045", "instance|AXIS M3045-V - ACCC8E\\x1b[2J",
        "server|Linux/4.14, UPnP/1.0, Axis/1.0", "system description|AXIS M3045-V Network Camera 10.12.114",
        "name|axiscam.net", "HTTP User-Agent|AXIS/10.12 (Linux) libcurl/7.83", "fingerprint|7d1c2e0b5a6f4e3d",
        "model name|AXIS M3045-V",
        // A repeated form's value is named by its key fields.
        "|announced  _http._tcp.local  AXIS M3045-V"})
    EXPECT_TRUE(all.contains(expected)) << expected << "\n" << all.toStdString();
  for (const QString &line : lines)
    EXPECT_FALSE(HasRawControl(line)) << line.toStdString();
}

TEST_F(DeviceDetailWindowTest, PrinterBannerAndMenuActionAndRefresh) {
  const int row = RowOf("198.18.1.10");
  ASSERT_GE(row, 0);
  // The action is found by its object name and is enabled only while a row is selected.
  auto *action = Window->findChild<QAction *>("DetailAction");
  ASSERT_NE(action, nullptr);
  Window->DeviceList()->clearSelection();
  EXPECT_FALSE(action->isEnabled()) << "nothing selected";
  Window->DeviceList()->selectRow(row);
  ASSERT_TRUE(action->isEnabled());
  action->trigger();
  TDeviceDetailDialog *view = Window->DetailDialog();
  ASSERT_TRUE(view->isVisible());
  const QString all = TreeLines(*view->EvidenceTree()).join("\n");
  // The PJL response shows its CR, LF and form feed bytes in escaped form.
  EXPECT_TRUE(all.contains("response|@PJL INFO ID\\r\\n\"HP LaserJet 4250\"\\r\\n\\x0c")) << all.toStdString();
  EXPECT_TRUE(all.contains("model|HP LaserJet 4250")) << all.toStdString();

  // Evidence that arrives while the view is open shows on Refresh.
  TNetworkDevice *printer = Window->Model()->DeviceAt(row);
  TEvidenceRecord agent("http_user_agent");
  // The value is stored already escaped, so the view shows the trailing newline as \n.
  agent.Set("value", EscapeString("HP-ChaiSOE/1.0\n"));
  printer->AddEvidence("http_user_agent", TMultiTypeMapValue::FromRecord(agent));
  // Evidence added to the device while the view is open appears only after Refresh.
  view->Refresh();
  EXPECT_TRUE(TreeLines(*view->EvidenceTree()).join("\n").contains("HTTP User-Agent|HP-ChaiSOE/1.0\\n"));

  // The view goes with the window (the engine's devices with the engine).
  Window->close();
  EXPECT_FALSE(view->isVisible());
}
