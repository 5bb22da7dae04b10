// The feedback, configuration and About dialogs and the splash window: their
// forms, results and every message they show.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "gui/AboutDialog.h"
#include <QRadioButton>

#include "engine/Tollard.h"
#include "gui/ConfigurationDialog.h"
#include "gui/FeedbackDialog.h"
#include "gui/SplashWindow.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// Searches every descendant label, not only direct children, and returns the first whose text
// contains part anywhere. Null means no label holds that text, which the tests use to check that
// something is absent.
QLabel *LabelWithText(QWidget *parent, const QString &part) {
  for (QLabel *label : parent->findChildren<QLabel *>())
    if (label->text().contains(part))
      return label;
  return nullptr;
}

// An unopenable or missing file reads as an empty string, so a test expecting content fails its
// comparison instead of crashing.
QString ReadFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QString();
  return QString::fromUtf8(file.readAll());
}

}  // namespace

TEST(Fonts, TheTestPlatformDrawsLetters) {
  // Without a font Qt draws empty boxes and says nothing.
  EXPECT_TRUE(QFontMetrics(QApplication::font()).inFont('A'));
}

// --- Feedback dialog

TEST(FeedbackDialog, OpensShortWithTheDeviceAndItsClassification) {
  TFeedbackDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Classification Feedback");
  // The third argument is left empty here. The dialog shows the vendor and model it is given, and
  // also copies them into the correction fields.
  dialog.SetDevice("198.18.1.20", "02:00:00:00:01:14", "", "Axis", "M3045-V");
  dialog.show();
  // Visibility only means something after show(); before it, every child reports hidden and this
  // check would pass for the wrong reason.
  EXPECT_FALSE(dialog.ClassificationBox()->isVisible());
  EXPECT_TRUE(dialog.ClassifyButton()->isEnabled());
  EXPECT_TRUE(dialog.CorrectButton()->isEnabled());
  // Each text is matched as a substring of any label, so one label may hold several of these
  // texts.
  for (const char *text : {"The device with properties:", "198.18.1.20", "02:00:00:00:01:14",
                           "was classified as:", "Axis", "M3045-V", "Is this correct?", "Why does this matter?"})
    EXPECT_NE(LabelWithText(&dialog, text), nullptr) << text;
  EXPECT_EQ(dialog.ActualVendor(), "Axis");
  EXPECT_EQ(dialog.ActualModel(), "M3045-V");
}

TEST(FeedbackDialog, ConfirmingReturns1000WithoutTheCorrectionFields) {
  TFeedbackDialog dialog;
  // Starts true so that, if the queued lambda never ran, the check below fails instead of passing.
  bool boxShown = true;
  // exec() blocks in its own event loop; a zero-delay single shot queues this lambda to run inside
  // that loop, once the dialog is up and modal.
  QTimer::singleShot(0, &dialog, [&] {
    boxShown = dialog.ClassificationBox()->isVisible();
    dialog.CorrectButton()->click();
  });
  // 1000 is the dialog's own result code for the confirm button, apart from QDialog::Rejected (0)
  // and QDialog::Accepted (1), so a caller can tell a confirmation from a correction.
  EXPECT_EQ(dialog.exec(), 1000);
  EXPECT_FALSE(boxShown);
}

TEST(FeedbackDialog, KnowingBetterShowsTheCorrectionAndLocksTheQuestion) {
  TFeedbackDialog dialog;
  dialog.show();
  // Taken while the correction box is hidden, as the baseline for the growth check below.
  const int shortHeight = dialog.sizeHint().height();
  dialog.ClassifyButton()->click();
  EXPECT_TRUE(dialog.ClassificationBox()->isVisible());
  EXPECT_FALSE(dialog.ClassifyButton()->isEnabled());
  EXPECT_FALSE(dialog.CorrectButton()->isEnabled());
  // focusWidget() is the dialog's remembered focus child, so this holds even on the offscreen
  // platform where the window may never become active.
  EXPECT_EQ(dialog.focusWidget(), dialog.ActualVendorEdit());
  EXPECT_GT(dialog.sizeHint().height(), shortHeight) << "the form grows";
  // Shown again, it starts short.
  dialog.hide();
  dialog.show();
  EXPECT_FALSE(dialog.ClassificationBox()->isVisible());
  EXPECT_TRUE(dialog.ClassifyButton()->isEnabled());
}

TEST(FeedbackDialog, CorrectionNeedsBothVendorAndModel) {
  struct TCase {
    const char *Vendor;
    const char *Model;
    bool Accepted;
  };
  // The "  " vendor shows that a whitespace-only entry counts as empty. Only the last case, with
  // both fields filled, may close the dialog.
  const TCase cases[] = {
      {"", "LaserJet", false}, {"HP", "", false}, {"", "", false}, {"  ", "LaserJet", false}, {"HP", "LaserJet", true}};
  for (const TCase &entry : cases) {
    // A new catcher and dialog for each case: messages start empty, and the dialog, declared
    // later, is destroyed before the catcher restores the previous handler.
    TMessageCatcher messages;
    TFeedbackDialog dialog;
    dialog.show();
    dialog.ClassifyButton()->click();
    dialog.ActualVendorEdit()->setText(entry.Vendor);
    dialog.ActualModelEdit()->setText(entry.Model);
    // Clicking OK validates at once. On success the dialog hides and sets its result without any
    // exec() running, which is why result() and isVisible() are checked directly.
    dialog.OKButton()->click();
    if (entry.Accepted) {
      EXPECT_TRUE(messages.Texts.isEmpty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_FALSE(dialog.isVisible());
    } else {
      EXPECT_EQ(messages.Texts, QStringList({"Please enter both a vendor and a model."}))
          << entry.Vendor << "/" << entry.Model;
      EXPECT_TRUE(dialog.isVisible()) << "stays open";
    }
  }
}

TEST(FeedbackDialog, CancelRejects) {
  TFeedbackDialog dialog;
  QTimer::singleShot(0, &dialog, [&] {
    // The question is answered first, so Cancel is pressed on the expanded form; any push button
    // labelled exactly "Cancel" is clicked.
    dialog.ClassifyButton()->click();
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
      if (button->text() == "Cancel")
        button->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

// --- Configuration dialog

TEST(ConfigurationDialog, NetworkTextOfAddressAndMask) {
  struct TCase {
    const char *Address;
    const char *Mask;
    const char *Network;
  };
  const TCase cases[] = {
      {"192.168.1.77", "255.255.255.0", "192.168.1.0/24"},
      {"10.1.2.3", "255.255.0.0", "10.1.0.0/16"},
      {"10.1.2.3", "255.255.255.255", "10.1.2.3/32"},
      {"10.1.2.3", "0.0.0.0", "0.0.0.0/0"},
      {"10.1.2.3", "255.255.255.128", "10.1.2.0/25"},
      // A mask with a gap counts from its lowest set bit.
      {"10.1.2.3", "255.0.255.0", "10.0.2.0/24"},
      // Unparsable texts count as 255.255.255.255.
      {"not-an-address", "255.255.255.0", "255.255.255.0/24"},
      {"10.1.2.3", "garbage", "10.1.2.3/32"},
      {"10.1.2.3", "", ""},
      {"", "255.255.255.0", ""},
  };
  for (const TCase &entry : cases)
    EXPECT_EQ(TConfigurationDialog::NetworkText(entry.Address, entry.Mask), entry.Network)
        << entry.Address << " " << entry.Mask;
}

// Each test gets a fresh temporary directory, removed with the fixture. SetUp stops the test if it
// could not be made, so Path() always points into a writable folder.
class ConfigurationDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
  QString Path() const { return Dir.filePath("scanner.conf"); }
  // Fields in order: adapter name, description shown in the list, address, mask. The dialog is
  // given this function, not its result, and calls it itself.
  static std::vector<TCaptureAdapterInfo> TwoAdapters() {
    return {{"kv-eth0", "Wired adapter", "198.18.1.77", "255.255.255.0"},
            {"kv-wlan0", "Wireless adapter", "10.1.2.3", "255.255.0.0"}};
  }
  QTemporaryDir Dir;
};

TEST_F(ConfigurationDialogTest, ListsTheAdaptersAndFillsTheFieldsFromTheSelectedOne) {
  TConfigurationDialog dialog(TwoAdapters, Path());
  EXPECT_EQ(dialog.windowTitle(), "Configuration");
  dialog.show();
  ASSERT_EQ(dialog.AdapterList()->count(), 2);
  EXPECT_EQ(dialog.AdapterList()->itemText(0), "Wired adapter");
  EXPECT_EQ(dialog.AdapterList()->currentIndex(), 0);
  EXPECT_EQ(dialog.AdapterName()->text(), "kv-eth0");
  EXPECT_EQ(dialog.IPAddressEdit()->text(), "198.18.1.77");
  EXPECT_EQ(dialog.SubnetMaskEdit()->text(), "255.255.255.0");
  // Changing the index emits the change signal synchronously, so the fields are refilled before
  // the next checks run.
  dialog.AdapterList()->setCurrentIndex(1);
  EXPECT_EQ(dialog.AdapterName()->text(), "kv-wlan0");
  EXPECT_EQ(dialog.IPAddressEdit()->text(), "10.1.2.3");
  EXPECT_EQ(dialog.SubnetMaskEdit()->text(), "255.255.0.0");
}

TEST_F(ConfigurationDialogTest, OKWritesTheTenLines) {
  struct TCase {
    const char *Name;
    int Adapter;
    bool Wireless;
    const char *Mask;  // null: as listed
    const char *Expected;
  };
  const TCase cases[] = {
      {"wired", 0, false, nullptr,
       "# Automatically generated configuration file\niface=kv-eth0\niface_address=198.18.1.77\n"
       "iface_netmask=255.255.255.0\npromisc=true\nhome_net=198.18.1.0/24\nenable_cli=true\nscan_threads=10\n"
       "debug=0\nclassification_server=localhost:8443\n"},
      {"wireless", 1, true, nullptr,
       "# Automatically generated configuration file\niface=kv-wlan0\niface_address=10.1.2.3\n"
       "iface_netmask=255.255.0.0\npromisc=false\nhome_net=10.1.0.0/16\nenable_cli=true\nscan_threads=10\n"
       "debug=0\nclassification_server=localhost:8443\n"},
      {"emptied mask", 1, false, "",
       "# Automatically generated configuration file\niface=kv-wlan0\niface_address=10.1.2.3\n"
       "iface_netmask=\npromisc=true\nhome_net=\nenable_cli=true\nscan_threads=10\ndebug=0\n"
       "classification_server=localhost:8443\n"},
  };
  for (const TCase &entry : cases) {
    // Removed first because the dialog reads an existing file and keeps its lines, which would mix
    // the previous case's output into this one.
    QFile::remove(Path());
    TMessageCatcher messages;
    TConfigurationDialog dialog(TwoAdapters, Path());
    dialog.show();
    dialog.AdapterList()->setCurrentIndex(entry.Adapter);
    dialog.IsWireless()->setChecked(entry.Wireless);
    if (entry.Mask != nullptr)
      dialog.SubnetMaskEdit()->setText(entry.Mask);
    dialog.OKButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << entry.Name;
    EXPECT_TRUE(messages.Texts.isEmpty()) << entry.Name;
    EXPECT_EQ(ReadFile(Path()).toStdString(), entry.Expected) << entry.Name;
  }
}

TEST_F(ConfigurationDialogTest, ALineBreakTypedIntoAFieldCannotAddAKey) {
  TConfigurationDialog dialog(TwoAdapters, Path());
  dialog.show();
  // The typed text carries a line break and a second key after it.
  dialog.IPAddressEdit()->setText("198.18.1.77\nclassification_server=elsewhere:443");
  dialog.OKButton()->click();
  const QString text = ReadFile(Path());
  EXPECT_FALSE(text.contains("\nclassification_server=elsewhere")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nclassification_server=localhost:8443\n")) << text.toStdString();
  // Ten line breaks means exactly ten lines, so the typed break did not survive into the file as a
  // line break.
  EXPECT_EQ(text.count('\n'), 10);
}

TEST_F(ConfigurationDialogTest, AnotherServiceIsWrittenAndABadAddressRefused) {
  struct TCase {
    const char *Typed;
    const char *Written;  // null: refused
  };
  // The entry must be host:port after trimming. An IPv6 host needs brackets, a port above 65535 is
  // refused, and so is a missing port or an empty entry.
  const TCase cases[] = {{"classify.office.test:8443", "classify.office.test:8443"},
                         {" 198.18.1.5:443 ", "198.18.1.5:443"},
                         {"[::1]:8443", "[::1]:8443"},
                         {"classify.office.test", nullptr},
                         {"classify.office.test:99999", nullptr},
                         {"::1:8443", nullptr},
                         {"", nullptr}};
  for (const TCase &c : cases) {
    QFile::remove(Path());
    TMessageCatcher messages;
    TConfigurationDialog dialog(TwoAdapters, Path());
    dialog.show();
    EXPECT_TRUE(dialog.BundledServiceButton()->isChecked()) << "the bundled service by default";
    EXPECT_FALSE(dialog.ServiceAddressEdit()->isEnabled());
    dialog.OtherServiceButton()->setChecked(true);
    EXPECT_TRUE(dialog.ServiceAddressEdit()->isEnabled());
    dialog.ServiceAddressEdit()->setText(c.Typed);
    dialog.OKButton()->click();
    // A refused entry keeps the dialog open, gives one message naming the expected form and writes
    // no file, so validation happens before anything is written.
    if (c.Written == nullptr) {
      EXPECT_TRUE(dialog.isVisible()) << c.Typed;
      ASSERT_EQ(messages.Texts.size(), 1) << c.Typed;
      EXPECT_TRUE(messages.Texts[0].contains("host:port")) << c.Typed;
      EXPECT_FALSE(QFile::exists(Path())) << c.Typed;
    } else {
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.Typed;
      EXPECT_TRUE(ReadFile(Path()).endsWith(QString("\nclassification_server=") + c.Written + "\n")) << c.Typed;
    }
  }
}

// From Settings the dialog edits the file the engine runs with: it shows
// that file's adapter and service, and keeps the lines it does not set.
TEST_F(ConfigurationDialogTest, ReopenedItShowsTheFileAndKeepsItsOtherLines) {
  {
    // The inner block closes the file, so its bytes are on disk before the dialog reads them.
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "# my notes\niface=kv-wlan0\nbw_limit=50\nclassification_server=classify.office.test:8443\n"
        "home_net=10.9.0.0/16\nhome_net=10.1.0.0/16\nsubnet=10.1.0.0/16:0:0:Sun,Mon\n");
  }
  TConfigurationDialog dialog(TwoAdapters, Path());
  dialog.show();
  EXPECT_EQ(dialog.AdapterName()->text(), "kv-wlan0");
  EXPECT_TRUE(dialog.OtherServiceButton()->isChecked());
  EXPECT_EQ(dialog.ServiceAddressEdit()->text(), "classify.office.test:8443");
  dialog.BundledServiceButton()->setChecked(true);
  dialog.OKButton()->click();
  EXPECT_EQ(ReadFile(Path()).toStdString(),
            "# my notes\niface=kv-wlan0\nbw_limit=50\nclassification_server=localhost:8443\n"
            "home_net=10.1.0.0/16\nsubnet=10.1.0.0/16:0:0:Sun,Mon\niface_address=10.1.2.3\n"
            "iface_netmask=255.255.0.0\npromisc=true\n");
}

TEST_F(ConfigurationDialogTest, NoAdapterChosenIsRefused) {
  TMessageCatcher messages;
  TConfigurationDialog dialog([] { return std::vector<TCaptureAdapterInfo>(); }, Path());
  dialog.show();
  dialog.OKButton()->click();
  // With no adapter listed, OK is refused with one message and no file appears.
  EXPECT_EQ(messages.Texts, QStringList({"Please choose an adapter."}));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(QFile::exists(Path()));
}

TEST_F(ConfigurationDialogTest, UnreadableAdapterListIsReportedAndLeavesTheListEmpty) {
  TMessageCatcher messages;
  TConfigurationDialog dialog(
      []() -> std::vector<TCaptureAdapterInfo> {
        // The provider throws, as the adapter lookup does when it is refused.
        throw std::runtime_error("Unable to get list of network adapters: permission denied");
      },
      Path());
  dialog.show();
  EXPECT_EQ(dialog.AdapterList()->count(), 0);
  dialog.OKButton()->click();
  // The exception text is shown when the dialog is made, before OK; OK then fails the adapter
  // check as in the empty-list case.
  EXPECT_EQ(messages.Texts,
            QStringList({"Unable to get list of network adapters: permission denied", "Please choose an adapter."}));
}

TEST_F(ConfigurationDialogTest, UnwritableFileIsReportedAndTheDialogStaysOpen) {
  TMessageCatcher messages;
  // The folder does not exist, so opening the file fails; the dialog does not create it.
  const QString path = Dir.filePath("no-such-folder/scanner.conf");
  TConfigurationDialog dialog(TwoAdapters, path);
  dialog.show();
  dialog.OKButton()->click();
  EXPECT_EQ(messages.Texts, QStringList({"Unable to save configuration."}));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ConfigurationDialogTest, CancelWritesNothing) {
  TConfigurationDialog dialog(TwoAdapters, Path());
  // Cancel is clicked from inside exec()'s loop, as in the feedback dialog test.
  QTimer::singleShot(0, &dialog, [&] {
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
      if (button->text() == "Cancel")
        button->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_FALSE(QFile::exists(Path()));
}

// --- About box and splash

TEST(AboutDialog, VersionTextWithBetaForPreReleases) {
  EXPECT_EQ(TAboutDialog::VersionText(2, 5, 0, false), "2.5.0");
  // The beta flag only appends " Beta"; the numbers are joined with dots as given.
  EXPECT_EQ(TAboutDialog::VersionText(2, 5, 0, true), "2.5.0 Beta");
  EXPECT_EQ(TAboutDialog::VersionText(10, 0, 12, false), "10.0.12");
}

TEST(AboutDialog, ShowsThisBuildsVersionAndOpensItsLinks) {
  TLinkSettings settings;
  TLinkCatcher links;
  TAboutDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "About Kelvane");
  dialog.show();
  // One version everywhere: the engine's, as tollard --version says it.
  EXPECT_EQ(dialog.VersionLabel()->text(), QString("Version: ") + EngineVersion);
  EXPECT_EQ(QString(EngineVersion), KELVANE_VERSION);
  // The link comes from the settings written by TLinkSettings above, so it is read when the dialog
  // is made, not fixed in the code.
  EXPECT_EQ(TLinks::MakerHomePage(), QUrl("https://maker.test/"));
  QLabel *learnMore = LabelWithText(&dialog, "Learn more about Kelvane");
  QLabel *address = LabelWithText(&dialog, TLinks::MakerHomePage().toString());
  ASSERT_NE(learnMore, nullptr);
  ASSERT_NE(address, nullptr);
  // The signals are emitted directly instead of clicking, since where the link text sits inside a
  // label is not known; the catcher records the opened links in order.
  emit learnMore->linkActivated(TLinks::ProductPage().toString());
  emit address->linkActivated(TLinks::MakerHomePage().toString());
  EXPECT_EQ(links.Opened, (std::vector<QUrl>{TLinks::ProductPage(), TLinks::MakerHomePage()}));
}

TEST(SplashWindow, HidesTenSecondsAfterShowing) {
  TSplashWindow splash;
  EXPECT_EQ(splash.size(), QSize(567, 534));
  EXPECT_FALSE(splash.HideTimer()->isActive()) << "disabled until shown";
  EXPECT_EQ(splash.HideTimer()->interval(), 10000);
  splash.show();
  EXPECT_TRUE(splash.HideTimer()->isActive());
  EXPECT_TRUE(splash.isVisible());
  // Run the timer's course without waiting ten seconds.
  QMetaObject::invokeMethod(splash.HideTimer(), "timeout");
  QTest::qWait(20);
  EXPECT_FALSE(splash.isVisible());
  // The timer is not left running after it has hidden the window.
  EXPECT_FALSE(splash.HideTimer()->isActive());
}

TEST(AboutDialog, WithoutLinkSettingsTheMakerLineIsLeftOut) {
  // No TLinkSettings here, and each one removes the Links group when it is destroyed, so the
  // dialog sees no maker link.
  TAboutDialog dialog;
  dialog.show();
  for (QLabel *label : dialog.findChildren<QLabel *>())
    EXPECT_FALSE(label->text().contains(".example")) << label->text().toStdString();
  EXPECT_NE(LabelWithText(&dialog, "Learn more about Kelvane"), nullptr);
}

TEST(SplashWindow, ClickHidesAndTheLinkOpensTheOtherProduct) {
  TLinkSettings settings;
  TLinkCatcher links;
  TSplashWindow splash;
  splash.show();
  QTest::mouseClick(splash.WebLink(), Qt::LeftButton);
  EXPECT_EQ(links.Opened, (std::vector<QUrl>{QUrl("https://maker.test/scanner/")}));
  EXPECT_TRUE(splash.isVisible()) << "the link is not the picture";
  // The point is on the splash itself, away from the WebLink label clicked above.
  QTest::mouseClick(&splash, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(splash.isVisible());
}
