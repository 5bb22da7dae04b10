// Reading the OS fingerprint from nmap's XML report, in the one-line form of
// nmap 7.93 and the older multi-line form, from fixture texts.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scan/NmapFingerprintReader.h"
#include "scan/ScanNMAP.h"

namespace {

std::string Fixture(const char *name) {
  std::ifstream file(std::string(KELVANE_SOURCE_DIR) + "/tests/scan/fixtures/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Read(const std::string &report) {
  TNmapFingerprintReader reader;
  reader.AddText(report);
  return reader.GetFingerprint();
}

// The fingerprint lines of the fixtures, each escaped with its line end.
const std::string ExpectedFingerprint =
    "OS:SCAN(V=7.93%E=4%D=12/13%OT=8080%CT=1%CU=39542%PV=N%DS=0%DC=L%G=Y%TM=6B1E\\n"
    "OS:F05A%P=x86_64-pc-linux-gnu)SEQ(SP=100%GCD=1%ISR=10C%TI=Z%CI=Z%II=I%TS=21\\n"
    "OS:)OPS(O1=MFFD7ST11NWA%O2=MFFD7ST11NWA%O3=MFFD7NNT11NWA%O4=MFFD7ST11NWA%O5\\n"
    "OS:=MFFD7ST11NWA%O6=MFFD7ST11)WIN(W1=FFCB%W2=FFCB%W3=FFCB%W4=FFCB%W5=FFCB%W\\n"
    "OS:6=FFCB)ECN(R=Y%DF=Y%T=40%W=FFD7%O=MFFD7NNSNWA%CC=Y%Q=)T1(R=Y%DF=Y%T=40%S\\n"
    "OS:=O%A=S+%F=AS%RD=0%Q=)T2(R=N)T3(R=N)T4(R=Y%DF=Y%T=40%W=0%S=A%A=Z%F=R%O=%R\\n"
    "OS:D=0%Q=)T5(R=Y%DF=Y%T=40%W=0%S=Z%A=S+%F=AR%O=%RD=0%Q=)T6(R=Y%DF=Y%T=40%W=\\n"
    "OS:0%S=A%A=Z%F=R%O=%RD=0%Q=)T7(R=Y%DF=Y%T=40%W=0%S=Z%A=S+%F=AR%O=%RD=0%Q=)U\\n"
    "OS:1(R=Y%DF=N%T=40%IPL=164%UN=0%RIPL=G%RID=G%RIPCK=G%RUCK=G%RUD=G)IE(R=Y%DF\\n"
    "OS:I=N%T=40%CD=S)\\n";

TEST(NmapFingerprintReader, OneLineFormOfNmap793) {
  EXPECT_EQ(Read(Fixture("nmap-7.93-oneline.xml")), ExpectedFingerprint);
}

TEST(NmapFingerprintReader, MultiLineFormGivesTheSameText) {
  EXPECT_EQ(Read(Fixture("nmap-multiline.xml")), ExpectedFingerprint);
}

TEST(NmapFingerprintReader, ReportWithoutFingerprintGivesNothing) {
  // An exact OS match at -v prints osmatch and osclass but no fingerprint.
  EXPECT_EQ(Read(Fixture("nmap-exact-match.xml")), "");
}

TEST(NmapFingerprintReader, EdgeCasesOfTheElement) {
  struct TCase {
    const char *Description;
    std::string Report;
    std::string Expected;
  };
  const TCase cases[] = {
      {"empty element", "<osfingerprint fingerprint=\"\"/>\n", ""},
      {"lines strictly between an empty opening line and the closing line",
       "<osfingerprint fingerprint=\"\nOS:L2\nOS:L3\n\" />\n", "OS:L2\\nOS:L3\\n"},
      {"blank lines inside are dropped", "<osfingerprint fingerprint=\"\nOS:A\n\nOS:B\n\" />\n", "OS:A\\nOS:B\\n"},
      {"report cut off inside the element", "<osfingerprint fingerprint=\"OS:A&#xa;OS:B", ""},
      {"only the first element counts",
       "<osfingerprint fingerprint=\"OS:A&#xa;\"/>\n<osfingerprint fingerprint=\"OS:B&#xa;\"/>\n", "OS:A\\n"},
      {"entities decoded, then escaped", "<osfingerprint fingerprint=\"OS:X(&lt;&amp;&quot;)&#10;\"/>",
       "OS:X(<&\\\")\\n"},
      {"carriage returns of a CRLF report", "<osfingerprint fingerprint=\"\r\nOS:A\r\n\" />\r\n", "OS:A\\n"},
      {"text around the element ignored", "<os><osfingerprint fingerprint=\"OS:A&#xA;\"/></os>", "OS:A\\n"},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(Read(c.Report), c.Expected) << c.Description;
}

TEST(NmapFingerprintReader, XmlTextDecoding) {
  EXPECT_EQ(TNmapFingerprintReader::DecodeXmlText("a&#xa;b&#10;c&#x9;d"), "a\nb\nc\td");
  EXPECT_EQ(TNmapFingerprintReader::DecodeXmlText("&lt;&gt;&amp;&quot;&apos;"), "<>&\"'");
  // Unknown or malformed references stay as written.
  EXPECT_EQ(TNmapFingerprintReader::DecodeXmlText("&nbsp; &#; &#xZZ; & &#x10000;"), "&nbsp; &#; &#xZZ; & &#x10000;");
}

TEST(NmapFingerprintReader, OverlongValueIsBounded) {
  const std::string huge(TNmapFingerprintReader::MaxValueLength * 2, 'O');
  const std::string fingerprint = Read("<osfingerprint fingerprint=\"" + huge + "\"/>");
  EXPECT_LE(fingerprint.size(), TNmapFingerprintReader::MaxValueLength + 2);
}

std::optional<TOsMatch> ReadMatch(const std::string &report) {
  TNmapFingerprintReader reader;
  reader.AddText(report);
  return reader.GetOsMatch();
}

TEST(NmapFingerprintReader, FirstOsMatchWithItsFirstOsClass) {
  // nmap lists its best match first; the later ones (and the camera among
  // them) are not kept.
  for (const char *fixture : {"nmap-7.93-oneline.xml", "nmap-exact-match.xml"}) {
    const auto match = ReadMatch(Fixture(fixture));
    ASSERT_TRUE(match.has_value()) << fixture;
    EXPECT_EQ(match->Name, "Linux 5.0 - 5.2") << fixture;
    EXPECT_EQ(match->Type, "general purpose") << fixture;
    EXPECT_EQ(match->Vendor, "Linux") << fixture;
    EXPECT_EQ(match->Family, "Linux") << fixture;
    EXPECT_EQ(match->Generation, "5.X") << fixture;
    EXPECT_EQ(match->Accuracy, 97) << fixture;
  }
}

TEST(NmapFingerprintReader, OsMatchEdgeCases) {
  struct TCase {
    const char *Description;
    std::string Report;
    bool Found;
    std::string Name, Type, Vendor;
  };
  const TCase cases[] = {
      {"osclass on the osmatch's own line, entities decoded",
       "<osmatch name=\"AT&amp;T box\" accuracy=\"88\" line=\"1\"><osclass type=\"broadband router\" "
       "vendor=\"AT&amp;T\" osfamily=\"embedded\" accuracy=\"88\"/></osmatch>",
       true, "AT&T box", "broadband router", "AT&T"},
      {"osmatch without an osclass", "<osmatch name=\"X\" accuracy=\"90\" line=\"1\">\n</osmatch>\n", false, "", "",
       ""},
      {"accuracy not a percentage",
       "<osmatch name=\"X\" accuracy=\"900\" line=\"1\">\n<osclass type=\"router\" vendor=\"V\"/>\n", false, "", "",
       ""},
      {"osclass outside any osmatch", "<osclass type=\"router\" vendor=\"V\" accuracy=\"90\"/>\n", false, "", "", ""},
      {"no report", "", false, "", "", ""},
  };
  for (const TCase &c : cases) {
    const auto match = ReadMatch(c.Report);
    EXPECT_EQ(match.has_value(), c.Found) << c.Description;
    if (match && c.Found) {
      EXPECT_EQ(match->Name, c.Name) << c.Description;
      EXPECT_EQ(match->Type, c.Type) << c.Description;
      EXPECT_EQ(match->Vendor, c.Vendor) << c.Description;
    }
  }
}

TEST(OsMatch, TextFormRoundTripsAndRejectsOtherTexts) {
  const TOsMatch match{"Cisco 1941 router", "router", "Cisco", "IOS", "15.X", 95};
  const auto back = TOsMatch::FromText(match.ToText());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Name, match.Name);
  EXPECT_EQ(back->Type, match.Type);
  EXPECT_EQ(back->Vendor, match.Vendor);
  EXPECT_EQ(back->Family, match.Family);
  EXPECT_EQ(back->Generation, match.Generation);
  EXPECT_EQ(back->Accuracy, 95);
  // A tab inside a field must not shift the others.
  EXPECT_EQ(TOsMatch::FromText(TOsMatch{"a\tb", "t", "v", "f", "g", 1}.ToText())->Name, "a b");
  for (const char *text : {"", "Linux", "a\tb\tc\td\te\t", "a\tb\tc\td\te\t101", "a\tb\tc\td\te\tx"})
    EXPECT_FALSE(TOsMatch::FromText(text).has_value()) << text;
}

TEST(ScanNMAP, CommandIsAnArgumentVectorEndingWithTheDottedTarget) {
  const std::vector<std::string> command = TScanNMAP::BuildCommand(TIPAddress("198.18.1.20"));
  ASSERT_EQ(command.size(), 7u);
  EXPECT_EQ(command[1], "--osscan-guess");
  EXPECT_EQ(command[2], "-O2");
  EXPECT_EQ(command[3], "-v");
  EXPECT_EQ(command[4], "-oX");
  EXPECT_EQ(command[5], "-");
  EXPECT_EQ(command[6], "198.18.1.20");
}

}  // namespace

namespace {

// Runs the body in a fresh working directory and returns to the old one.
class TWorkingDirectory {
 public:
  TWorkingDirectory() {
    char pattern[] = "/tmp/kvscan-nmapXXXXXX";
    Path = mkdtemp(pattern);
    Previous = std::filesystem::current_path();
    std::filesystem::current_path(Path);
  }
  ~TWorkingDirectory() {
    std::filesystem::current_path(Previous);
    std::filesystem::remove_all(Path);
  }
  const std::string &GetPath() const { return Path; }

 private:
  std::string Path;
  std::filesystem::path Previous;
};

TEST(ScanNMAP, ProgramUnderTheWorkingDirectoryWinsOverThePath) {
  TWorkingDirectory directory;
  EXPECT_EQ(TScanNMAP::BuildCommand(TIPAddress("198.18.1.20"))[0], "nmap");
  std::filesystem::create_directory("nmap");
  std::ofstream("nmap/nmap") << "#!/bin/sh\n";
  EXPECT_EQ(TScanNMAP::BuildCommand(TIPAddress("198.18.1.20"))[0], "nmap") << "not executable yet";
  std::filesystem::permissions("nmap/nmap", std::filesystem::perms::owner_all);
  EXPECT_EQ(TScanNMAP::BuildCommand(TIPAddress("198.18.1.20"))[0], "nmap/nmap");
}

}  // namespace
