/*
 * Wraps one libpq connection. The constructor connects with bounded timeouts and then applies
 * fixed session settings. Execute runs each statement as a named prepared statement that is
 * created on first use and reused afterwards. TPostgresResult owns the returned result and reads
 * cells as text or integers. Parameters are first made into valid UTF-8 to match the UTF8 client
 * encoding. Describe and HoldsPassword only parse a connection string, without connecting.
 */
#include "server/PostgresConnection.h"

#include <libpq-fe.h>

#include <array>

namespace {

// libpq's defaults wait for ever: a connection attempt and a TCP peer that
// went silent are bounded here. A connection string that names them wins
// (it is expanded after these, and later values replace earlier ones).
constexpr std::array<const char *, 8> BoundKeywords = {"connect_timeout",     "keepalives",       "keepalives_idle",
                                                       "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                                                       "client_encoding",     "application_name"};
// Paired by index with BoundKeywords: a 5 s connect timeout, keepalives after 5 s idle every 2 s
// with 3 probes, and a 10000 ms TCP user timeout.
constexpr std::array<const char *, 8> BoundValues = {"5", "1", "5", "2", "3", "10000", "UTF8", "kelvane-classifyd"};

// Set on every new connection. A statement the server works on longer than
// 10 s is cancelled (a stuck lock must not hold a worker for ever), and
// notices ("table already exists") stay out of the service's log.
constexpr const char *SessionSettings[] = {"SET statement_timeout = 10000", "SET client_min_messages = warning"};

std::string ErrorText(const pg_conn *connection) {
  std::string text = connection ? PQerrorMessage(connection) : "out of memory";
  // libpq ends its messages with a newline, which is trimmed so the text fits on one log line.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return "PostgreSQL: " + text;
}

// The length of the valid UTF-8 sequence at `at`, 0 when there is none.
size_t Utf8Length(const std::string &text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // A NUL byte falls outside this range and gets 0, so it is replaced like any invalid byte.
  if (lead >= 0x01 && lead <= 0x7F)
    return 1;
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range (no overlong forms, no surrogates)
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 80 would be an overlong form and is refused because 0x80 is below 0xA0. ED A0 80 would
    // be a surrogate and is refused because 0xA0 is above 0x9F. F4 90 would pass U+10FFFF and is
    // refused the same way.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The bound is checked before any continuation byte is read, so a sequence cut off at the end of
  // the text yields 0.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
    return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
      return 0;
  return length;
}

}  // namespace

TPostgresResult::~TPostgresResult() { PQclear(Result); }

int TPostgresResult::Rows() const { return PQntuples(Result); }

std::string TPostgresResult::Text(int row, int column) const {
  // An out-of-range cell and a NULL cell both read as "", and Int turns either into 0.
  if (row >= Rows() || column >= PQnfields(Result) || PQgetisnull(Result, row, column))
    return "";
  return std::string(PQgetvalue(Result, row, column), static_cast<size_t>(PQgetlength(Result, row, column)));
}

int64_t TPostgresResult::Int(int row, int column) const {
  const std::string text = Text(row, column);
  return text.empty() ? 0 : std::stoll(text);
}

TPostgresConnection::TPostgresConnection(const std::string &connection) {
  // Two extra slots: one for dbname, and a last one left null by `{}` to end libpq's lists.
  std::array<const char *, BoundKeywords.size() + 2> keywords{};
  std::array<const char *, BoundValues.size() + 2> values{};
  for (size_t i = 0; i < BoundKeywords.size(); ++i) {
    keywords[i] = BoundKeywords[i];
    values[i] = BoundValues[i];
  }
  // With expand_dbname set to 1 below, this value is parsed as a whole connection string or URI.
  // Any setting it names replaces the bound given before it.
  keywords[BoundKeywords.size()] = "dbname";  // expanded: the whole connection string
  values[BoundKeywords.size()] = connection.c_str();
  Connection = PQconnectdbParams(keywords.data(), values.data(), 1);
  if (PQstatus(Connection) != CONNECTION_OK) {
    const std::string error = ErrorText(Connection);
    PQfinish(Connection);
    Connection = nullptr;
    throw TPostgresError(error, true);
  }
  try {
    for (const char *setting : SessionSettings)
      Execute(setting);
  } catch (...) {
    // A throwing constructor runs no destructor, so the connection must be finished here before
    // rethrowing.
    PQfinish(Connection);
    throw;
  }
}

TPostgresConnection::~TPostgresConnection() { PQfinish(Connection); }

bool TPostgresConnection::Broken() const { return PQstatus(Connection) != CONNECTION_OK; }

TPostgresResult TPostgresConnection::Execute(const char *sql, const std::vector<std::string> &parameters) {
  std::vector<std::string> texts;
  std::vector<const char *> values;
  texts.reserve(parameters.size());
  for (const auto &parameter : parameters)
    values.push_back(texts.emplace_back(ValidText(parameter)).c_str());
  const int count = static_cast<int>(values.size());
  const std::string &name = Prepared(sql, count);
  pg_result *result = PQexecPrepared(Connection, name.c_str(), count, values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    PQclear(result);
    // Broken() reports whether the failure also lost the connection, as opposed to a statement
    // error on a live one.
    throw TPostgresError(ErrorText(Connection), Broken());
  }
  return TPostgresResult(result);
}

const std::string &TPostgresConnection::Prepared(const char *sql, int parameters) {
  const auto known = Statements.find(sql);
  if (known != Statements.end())
    return known->second;
  // Names follow the cache size (kv1, kv2, ...), so each new statement on this connection gets a
  // name not used before.
  const std::string name = "kv" + std::to_string(Statements.size() + 1);
  pg_result *result = PQprepare(Connection, name.c_str(), sql, parameters, nullptr);
  const bool prepared = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  // A failed prepare is not cached, so the next Execute of the same SQL prepares it again.
  if (!prepared)
    throw TPostgresError(ErrorText(Connection), Broken());
  return Statements.emplace(sql, name).first->second;
}

std::string TPostgresConnection::ValidText(const std::string &text) {
  std::string valid;
  valid.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (const size_t length = Utf8Length(text, at)) {
      valid.append(text, at, length);
      at += length;
    } else {
      // Each undecodable byte gets its own replacement: "a\xFFb" becomes "a", U+FFFD, "b".
      valid += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      ++at;
    }
  }
  return valid;
}

std::string TPostgresConnection::Describe(const std::string &connection) {
  char *error = nullptr;
  PQconninfoOption *options = PQconninfoParse(connection.c_str(), &error);
  // libpq's message may quote a piece of the string, which may be a
  // password: it is not passed on.
  PQfreemem(error);
  if (options == nullptr)
    throw std::runtime_error(
        "The PostgreSQL connection string cannot be read (expected key=value words or a postgresql:// URI)");
  std::string description = "PostgreSQL";
  // Only host, hostaddr, port, dbname and user with a non-empty value are named. For example,
  // "host=db user=app password=x" gives "PostgreSQL host=db user=app".
  for (const PQconninfoOption *option = options; option->keyword != nullptr; ++option) {
    const std::string keyword = option->keyword;
    if (option->val != nullptr && *option->val != '\0' &&
        (keyword == "host" || keyword == "hostaddr" || keyword == "port" || keyword == "dbname" || keyword == "user"))
      description += " " + keyword + "=" + option->val;
  }
  PQconninfoFree(options);
  return description;
}

bool TPostgresConnection::HoldsPassword(const std::string &connection) {
  // No error text is requested; an unreadable string gives null options, which the loop treats as
  // holding no password.
  PQconninfoOption *options = PQconninfoParse(connection.c_str(), nullptr);
  bool holds = false;
  for (const PQconninfoOption *option = options; option != nullptr && option->keyword != nullptr; ++option)
    holds = holds || (std::string(option->keyword) == "password" && option->val != nullptr && *option->val != '\0');
  PQconninfoFree(options);
  return holds;
}
