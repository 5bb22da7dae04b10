// The feedback stores the service tests run against: the SQLite file and a
// PostgreSQL database on a server the test program starts itself (one per
// program, each test its own database). Without a PostgreSQL server the
// PostgreSQL cases are skipped on a developer's machine and fail in CI.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include "tests/common/SharedData.h"
#include "tests/common/TemporaryPostgres.h"
#include "ServiceTestSupport.h"
#include "server/PostgresFeedbackStore.h"
#include "server/SqliteFeedbackStore.h"

enum class EStoreKind { SQLite, PostgreSQL };

inline std::string StoreName(const ::testing::TestParamInfo<EStoreKind> &info) {
  return info.param == EStoreKind::SQLite ? "SQLite" : "PostgreSQL";
}
inline void PrintTo(EStoreKind kind, std::ostream *out) {
  *out << (kind == EStoreKind::SQLite ? "SQLite" : "PostgreSQL");
}

// Started on first use, stopped when the program ends.
inline TTemporaryPostgres &SharedPostgres() {
  static TTemporaryPostgres server;
  return server;
}

// A database of its own on the shared server ("" when there is none).
inline std::string FreshPostgresDatabase() {
  static int counter = 0;
  return SharedPostgres().NewDatabase("kv_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
}

#define KV_REQUIRE_POSTGRES(server) \
  KV_REQUIRE_INPUT((server).Started(), "a PostgreSQL server of the test's own: " << (server).GetProblem())

// A test on a fresh store of the kind given as parameter.
class TStoreTest : public ::testing::TestWithParam<EStoreKind> {
 protected:
  void SetUp() override {
    if (GetParam() != EStoreKind::PostgreSQL)
      return;
    KV_REQUIRE_POSTGRES(SharedPostgres());
    Connection = FreshPostgresDatabase();
    ASSERT_FALSE(Connection.empty()) << "cannot make a database";
  }

  // Settings of a service on this test's store (the same store each call).
  TServiceSettings Settings() const {
    TServiceSettings settings = OwnRulesSettings(Database);
    settings.Postgres.Connection = Connection;
    return settings;
  }
  std::unique_ptr<TFeedbackStore> OpenStore() const {
    if (GetParam() == EStoreKind::PostgreSQL)
      return std::make_unique<TPostgresFeedbackStore>(Settings().Postgres);
    return std::make_unique<TSqliteFeedbackStore>(Database);
  }

  TScratchDir Dir;
  std::string Database = Dir.File("feedback.db");
  std::string Connection;  // of the PostgreSQL database
};
