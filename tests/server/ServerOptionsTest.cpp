// Command line of kelvane-classifyd.
#include <gtest/gtest.h>

#include "server/ServerOptions.h"

// Options not given keep their defaults: HTTPS on 8443 bound to 127.0.0.1. An HTTP port of 0 is
// kept as given, and --rules adds a directory after the default rules directory.
TEST(ServerOptionsTest, DefaultsAndValues) {
  const auto options = TServerOptions::Parse({"--cert", "c.pem", "--key", "k.pem", "--rules", "/extra", "--db", "x.db",
                                              "--http-port", "0", "--workers", "3", "--timeout", "2"});
  EXPECT_EQ(options.Server.CertificateFile, "c.pem");
  EXPECT_EQ(options.Server.KeyFile, "k.pem");
  EXPECT_EQ(options.Server.HttpsPort, 8443);
  EXPECT_EQ(options.Server.HttpsHost, "127.0.0.1");
  EXPECT_EQ(options.Server.HttpPort, 0);
  EXPECT_EQ(options.Server.Workers, 3);
  EXPECT_EQ(options.Server.IoTimeoutSeconds, 2);
  EXPECT_EQ(options.Service.DatabasePath, "x.db");
  EXPECT_TRUE(options.Service.Classify);
  // The default rules directory comes first, then each --rules value in order.
  const std::vector<std::string> rules = {KELVANE_RULES_DIR, "/extra"};
  EXPECT_EQ(options.Service.Knowledge.RuleDirectories, rules);
}

// Without --postgres the connection string stays empty and SQLite is used. --postgres-connections
// accepts 3 but refuses 0, 257 and non-numbers.
TEST(ServerOptionsTest, PostgresChoosesTheSharedStore) {
  const auto sqlite = TServerOptions::Parse({"--no-https"});
  EXPECT_TRUE(sqlite.Service.Postgres.Connection.empty());  // SQLite unless told otherwise
  const auto shared = TServerOptions::Parse(
      {"--no-https", "--postgres", "host=/run/db dbname=kelvane user=kv", "--postgres-connections", "3"});
  EXPECT_EQ(shared.Service.Postgres.Connection, "host=/run/db dbname=kelvane user=kv");
  EXPECT_EQ(shared.Service.Postgres.Connections, 3);
  for (const char *bad : {"0", "257", "x"})
    EXPECT_THROW(TServerOptions::Parse({"--no-https", "--postgres-connections", bad}), std::runtime_error) << bad;
}

// --no-https sets HttpsPort to -1 and HTTP falls back to port 85. --no-default-rules leaves only
// the directories given with --rules.
TEST(ServerOptionsTest, TestModeOnlyNeedsNoCertificate) {
  const auto options = TServerOptions::Parse({"--no-https", "--no-default-rules", "--rules", "/r", "--no-classify"});
  EXPECT_EQ(options.Server.HttpsPort, -1);
  EXPECT_EQ(options.Server.HttpPort, 85);
  EXPECT_FALSE(options.Service.Classify);
  EXPECT_EQ(options.Service.Knowledge.RuleDirectories, std::vector<std::string>{"/r"});
}

TEST(ServerOptionsTest, BadCommandLinesAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {},                           // HTTPS without certificate
      {"--cert", "c.pem"},          // ... or without key
      {"--no-https", "--no-http"},  // nothing to listen on
      {"--no-https", "--http-port", "70000"},
      {"--no-https", "--http-port", "12x"},
      {"--no-https", "--workers", "0"},
      {"--no-https", "--rules"},  // value missing
      {"--no-https", "--frobnicate"},
  };
  // Every command line in the list above must throw std::runtime_error; PrintToString shows which
  // one did not.
  for (const auto &arguments : bad)
    EXPECT_THROW(TServerOptions::Parse(arguments), std::runtime_error) << ::testing::PrintToString(arguments);
  // --help on its own parses without a certificate and only sets ShowHelp.
  EXPECT_TRUE(TServerOptions::Parse({"--help"}).ShowHelp);
}
