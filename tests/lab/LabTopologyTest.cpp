/*
 * Tests the topology reader against small files written to gtest's temporary directory. The cases
 * cover comments, values that contain '=', empty values, list splitting and each error path. A
 * final test checks that the lab's real topology file holds the facts other lab tests depend on.
 */
#include "tests/lab/LabTopology.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace {

// A small topology file written for one test and removed afterwards.
class TopologyFile {
 public:
  // The file name includes the current test's name, so each test writes and removes its own file.
  explicit TopologyFile(const std::string &text)
      : Name(testing::TempDir() + "kvlab_topology_" + testing::UnitTest::GetInstance()->current_test_info()->name() +
             ".conf") {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the reader opens it.
    std::ofstream(Name) << text;
  }
  ~TopologyFile() { std::remove(Name.c_str()); }
  const std::string Name;
};

TEST(LabTopology, ReadsValuesAfterTheFirstEquals) {
  TopologyFile file("# comment\n\nhost.nas.ip=198.18.1.20\nhost.nas.ftp_banner=220 a=b ready.\n");
  TLabTopology topology(file.Name);
  EXPECT_EQ(topology.Host("nas", "ip"), "198.18.1.20");
  EXPECT_EQ(topology.Get("host.nas.ftp_banner"), "220 a=b ready.");
  EXPECT_FALSE(topology.Has("# comment"));
}

TEST(LabTopology, EmptyValueIsAValue) {
  TopologyFile file("host.silent.dns=\n");
  TLabTopology topology(file.Name);
  EXPECT_TRUE(topology.Has("host.silent.dns"));
  EXPECT_EQ(topology.Host("silent", "dns"), "");
}

TEST(LabTopology, SplitsLists) {
  TopologyFile file("local_hosts=gw  sw1 agent\nempty=\n");
  TLabTopology topology(file.Name);
  EXPECT_EQ(topology.Words("local_hosts"), (std::vector<std::string>{"gw", "sw1", "agent"}));
  EXPECT_TRUE(topology.Words("empty").empty());
}

TEST(LabTopology, MissingKeyThrows) {
  TopologyFile file("a=1\n");
  TLabTopology topology(file.Name);
  EXPECT_THROW(topology.Get("b"), std::runtime_error);
  EXPECT_THROW(topology.Host("nas", "ip"), std::runtime_error);
}

TEST(LabTopology, LineWithoutEqualsThrows) {
  TopologyFile file("a=1\nnot a pair\n");
  try {
    TLabTopology topology(file.Name);
    FAIL() << "no exception";
  } catch (const std::runtime_error &error) {
    // Only the ":2:" suffix is checked, so the test does not depend on the temporary directory
    // path at the front of the message.
    EXPECT_NE(std::string(error.what()).find(":2: not a key=value line"), std::string::npos);
  }
}

TEST(LabTopology, UnreadableFileThrows) {
  EXPECT_THROW(TLabTopology(testing::TempDir() + "kvlab_no_such_topology.conf"), std::runtime_error);
}

// The lab's own file: the facts the engine's lab tests rely on are there.
TEST(LabTopology, LabFileNamesTheAgentAndItsAddress) {
  TLabTopology topology;
  const std::string agent = topology.Get("agent");
  // rfind(prefix, 0) returns 0 only when the string starts with the prefix, so this is a
  // starts-with check.
  EXPECT_EQ(topology.Namespace(agent).rfind(topology.Get("prefix"), 0), 0u);
  EXPECT_EQ(topology.Host(agent, "ip").rfind("198.18.", 0), 0u);
  EXPECT_FALSE(topology.Words("local_hosts").empty());
}

}  // namespace
