// A prepared SQLite statement and a write transaction, shared by the
// engine's device store and the service's feedback store. The statement
// finalises itself, or is kept prepared in a slot of its store and only
// reset after each use (a query asked on every request costs more to parse
// than to run). Header only: the users link SQLite themselves.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

class TSqliteStatement {
 public:
  TSqliteStatement(sqlite3 *db, const char *sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &Stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
  }
  // Prepares into the slot when it is empty; the caller holds the lock
  // that guards the slot for as long as this object lives.
  TSqliteStatement(sqlite3 *db, const char *sql, sqlite3_stmt *&slot) : Kept(true) {
    if (slot == nullptr && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
    Stmt = slot;
  }
  ~TSqliteStatement() {
    if (Kept)
      Reset();
    else
      sqlite3_finalize(Stmt);
  }
  TSqliteStatement(const TSqliteStatement &) = delete;
  TSqliteStatement &operator=(const TSqliteStatement &) = delete;

  TSqliteStatement &Bind(int index, const std::string &text) {
    sqlite3_bind_text(Stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TSqliteStatement &Bind(int index, int64_t value) {
    sqlite3_bind_int64(Stmt, index, value);
    return *this;
  }
  // Ready for the next use with new values.
  TSqliteStatement &Reset() {
    sqlite3_reset(Stmt);
    sqlite3_clear_bindings(Stmt);
    return *this;
  }
  bool Step() {
    const int rc = sqlite3_step(Stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(sqlite3_db_handle(Stmt)));
    return rc == SQLITE_ROW;
  }
  std::string Text(int column) const {
    const auto *text = sqlite3_column_text(Stmt, column);
    return text ? reinterpret_cast<const char *>(text) : "";
  }
  int64_t Int(int column) const { return sqlite3_column_int64(Stmt, column); }

 private:
  sqlite3_stmt *Stmt = nullptr;
  bool Kept = false;
};

// A write transaction, rolled back unless committed.
class TSqliteTransaction {
 public:
  explicit TSqliteTransaction(sqlite3 *db) : Db(db) { Run("BEGIN IMMEDIATE"); }
  ~TSqliteTransaction() {
    if (Open)
      sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  TSqliteTransaction(const TSqliteTransaction &) = delete;
  TSqliteTransaction &operator=(const TSqliteTransaction &) = delete;
  void Commit() {
    Run("COMMIT");
    Open = false;
  }

 private:
  void Run(const char *sql) {
    if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(Db));
  }
  sqlite3 *Db;
  bool Open = true;
};
