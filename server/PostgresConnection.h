// One connection to a PostgreSQL server through libpq, used by one thread at
// a time. Statements are sent with their values as separate parameters
// (prepared statements): no value is ever pasted into SQL text. Each
// statement text is prepared once per connection and then only executed,
// which spares the server parsing and planning it per request.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

// A failed statement or connection. Broken(): the connection itself is gone
// (server down, connection cut), not just the statement refused.
class TPostgresError : public std::runtime_error {
 public:
  TPostgresError(const std::string &message, bool broken) : std::runtime_error(message), IsBroken(broken) {}
  bool Broken() const { return IsBroken; }

 private:
  bool IsBroken;
};

// The rows of one statement; frees them.
class TPostgresResult {
 public:
  explicit TPostgresResult(pg_result *result) : Result(result) {}
  ~TPostgresResult();
  TPostgresResult(TPostgresResult &&other) noexcept : Result(other.Result) { other.Result = nullptr; }
  TPostgresResult(const TPostgresResult &) = delete;
  TPostgresResult &operator=(const TPostgresResult &) = delete;
  TPostgresResult &operator=(TPostgresResult &&) = delete;

  int Rows() const;
  std::string Text(int row, int column) const;  // "" for NULL
  int64_t Int(int row, int column) const;       // 0 for NULL

 private:
  pg_result *Result;
};

class TPostgresConnection {
 public:
  // Connects; `connection` is a libpq connection string (key=value words or
  // a postgresql:// URI). Unless it says otherwise, connecting gives up
  // after 5 s and a silent TCP peer is noticed within about 10 s. Throws a
  // broken TPostgresError.
  explicit TPostgresConnection(const std::string &connection);
  ~TPostgresConnection();
  TPostgresConnection(const TPostgresConnection &) = delete;
  TPostgresConnection &operator=(const TPostgresConnection &) = delete;

  // Runs one statement with the parameters $1, $2, ... (texts; the server
  // converts them to the column types). Throws TPostgresError.
  TPostgresResult Execute(const char *sql, const std::vector<std::string> &parameters = {});
  bool Broken() const;

  // The text as PostgreSQL takes it: valid UTF-8 without NUL characters
  // (others become U+FFFD). Clients may send any bytes.
  static std::string ValidText(const std::string &text);
  // What the connection string names (host, port, database, user), never
  // its password; throws std::runtime_error when it cannot be read.
  static std::string Describe(const std::string &connection);
  // Whether the connection string itself holds a password (one on a command
  // line is readable by every local user; libpq's password file is not).
  static bool HoldsPassword(const std::string &connection);

 private:
  // The name under which the statement is prepared on this connection.
  const std::string &Prepared(const char *sql, int parameters);

  pg_conn *Connection = nullptr;
  std::unordered_map<std::string, std::string> Statements;  // SQL text -> prepared name
};
