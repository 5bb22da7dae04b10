/*
 * Reads the agent's key=value configuration file and answers the engine's questions about it. Load
 * feeds each line to ParseLine, which looks the key up in the KeyHandlers table, while a
 * TConfigFileReview watches every applied line for the user's hints; a value error stops the load.
 * After the whole file is read, Load selects the configured interface and, when no home_net was
 * given, derives one from that interface's subnet; SetAdapter does the same for an interface
 * chosen later. The query methods then read the parsed lists: home and ignored addresses, subnet
 * policies with their schedules, and paths with their fallbacks.
 */
#include "config/AgentConfig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/Log.h"
#include "config/ConfigFileReview.h"
#include "config/ConfigText.h"

namespace {

// GetSwitchDirsToWalk leaves this out when it is the first switch directory and no such directory
// exists.
const char *const DefaultSwitchDir = "device_configs";
// GetSwitchScripts tries it relative to the working directory, then under share/kelvane beside the
// program's installation prefix.
const char *const DefaultSwitchScripts = "SwitchQuery";
// Text searched for in a TNetworkAdapter error to tell an address the interface no longer has from
// other failures.
const char *const NOT_CONFIGURED_MARK = " is not configured with the specified IP/Netmask (";
const char *const PASSWORD_KEY = "proxy_passwd";
// Fixed length, so the debug line does not even tell how long the password is.
const char *const PASSWORD_MASK = "********";

bool HasNonBlank(const std::string &text) {
  for (unsigned char c : text)
    if (!isspace(c))
      return true;
  return false;
}

std::string Trimmed(const std::string &text) {
  size_t first = text.find_first_not_of(" \t\r\n\v\f");
  // An all-blank text has no first non-blank character, so it returns empty instead of taking a
  // substring from npos.
  if (first == std::string::npos)
    return "";
  size_t last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

// Whether a key is, or was probably meant to be, the proxy password or the
// service token: a mistyped " proxy_passwd " or "PROXY_PASSWORD" line still
// carries the user's secret, so blanks, case and the word's ending are forgiven.
bool IsPasswordKey(const std::string &key) {
  std::string folded = Trimmed(key);
  for (char &c : folded)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // Prefix match after trimming and lowering: "proxy_pass", " Proxy_Password " and
  // "classification_token" all count.
  return folded.rfind("proxy_pass", 0) == 0 || folded.rfind("classification_tok", 0) == 0;
}

// The line as the debug log may show it: a password line keeps its key and
// loses its value.
std::string PrintableLine(const std::string &line) {
  // Leading '=' are skipped as in ParseLine, so the key found here is the key that would be
  // applied.
  size_t keyStart = line.find_first_not_of('=');
  if (keyStart == std::string::npos)
    return line;
  size_t keyEnd = line.find('=', keyStart);
  // Without a second '=' the key runs to the end of the line.
  std::string key = line.substr(keyStart, keyEnd == std::string::npos ? std::string::npos : keyEnd - keyStart);
  if (!IsPasswordKey(key))
    return line;
  // Everything after the key is replaced, extra '=' fields included: "proxy_passwd=ab=cd" prints
  // as "proxy_passwd=********".
  return line.substr(0, keyStart) + key + "=" + PASSWORD_MASK;
}

// "0x" and hexadecimal digits, or a decimal number; a negative decimal keeps
// its two's-complement bits, as a C conversion to the unsigned mask would.
std::optional<uint32_t> ParseDebugMask(const std::string &text) {
  // Only a lowercase "0x" selects hexadecimal; "0X1F" goes to the decimal branch and fails there
  // on the 'X'.
  if (text.rfind("0x", 0) == 0) {
    std::string digits = text.substr(2);
    // strtoull alone would accept a sign or leading blanks and stop at the first bad digit;
    // checking the digits first refuses all of those.
    if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return std::nullopt;
    errno = 0;
    unsigned long long value = strtoull(digits.c_str(), nullptr, 16);
    // ERANGE catches more than 64 bits and the comparison more than 32, so "0x100000000" is
    // refused.
    if (errno == ERANGE || value > UINT32_MAX)
      return std::nullopt;
    return static_cast<uint32_t>(value);
  }
  const char *begin = text.c_str();
  char *end = nullptr;
  errno = 0;
  long long value = strtoll(begin, &end, 10);
  // end must reach the text's end, so "12abc" is refused; leading blanks are still skipped by
  // strtoll.
  if (end == begin || end != begin + text.size() || errno == ERANGE || value < INT32_MIN || value > UINT32_MAX)
    return std::nullopt;
  // -1 becomes 0xFFFFFFFF, all bits set; INT32_MIN is the lowest number accepted.
  return static_cast<uint32_t>(value);
}

// "host:port" with a plain host name, IPv4 address or bracketed IPv6 address
// and a port from 1 to 65535. The text becomes part of the service URL, so
// nothing that could change the URL's path, user or scheme gets through.
bool IsHostAndPort(const std::string &text) {
  // The last colon splits off the port, so an IPv6 host must be bracketed: "[::1]:8443" gives host
  // "[::1]", while "::1:8443" fails on the colons in its host.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0)
    return false;
  std::string host = text.substr(0, colon);
  const char *allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
  // Brackets switch the allowed set to hexadecimal digits, colons and dots; "[]" alone stays under
  // the plain rule and fails on its brackets.
  if (host.front() == '[' && host.back() == ']' && host.size() > 2) {
    host = host.substr(1, host.size() - 2);
    allowed = "0123456789abcdefABCDEF:.";
  }
  if (host.find_first_not_of(allowed) != std::string::npos)
    return false;
  std::optional<int> port = ParseDecimalInt(text.substr(colon + 1));
  // The first port character must be a digit, so a signed port such as "+443" is refused whatever
  // ParseDecimalInt accepts; an empty port fails here on the string's terminating null.
  return port && *port >= 1 && *port <= 65535 && isdigit(static_cast<unsigned char>(text[colon + 1]));
}

// "on", "true", "yes" and "1", in any case; anything else is off.
bool IsOn(const std::string &text) {
  std::string lower;
  for (char c : text)
    lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower == "on" || lower == "true" || lower == "yes" || lower == "1";
}

// Any text ParseDecimalInt refuses raises the caller's message, so each key reports in its own
// wording.
int RequireNumber(const std::string &text, const char *message) {
  std::optional<int> value = ParseDecimalInt(text);
  if (!value)
    throw std::runtime_error(message);
  return *value;
}

// Bounds are inclusive; an out-of-range number raises the same message as a non-number.
int RequireRange(const std::string &text, int lowest, int highest, const char *message) {
  const int value = RequireNumber(text, message);
  if (value < lowest || value > highest)
    throw std::runtime_error(message);
  return value;
}

// Each Try function turns the constructor's runtime_error into an empty result, so
// ParseIgnoreHosts can try the next form.
std::optional<TMacAddress> TryMacAddress(const std::string &text) {
  try {
    return TMacAddress(text);
  } catch (const std::runtime_error &) {
    return std::nullopt;
  }
}

std::optional<TIPAddress> TryIPAddress(const std::string &text) {
  // A '/' marks a block and can never be a host name; asking the resolver
  // about it (or about nothing) would only cost a DNS round trip.
  if (text.empty() || text.find('/') != std::string::npos)
    return std::nullopt;
  try {
    return TIPAddress(text);
  } catch (const std::runtime_error &) {
    return std::nullopt;
  }
}

std::optional<TCIDRBlock> TryCIDRBlock(const std::string &text) {
  try {
    return TCIDRBlock(text);
  } catch (const std::runtime_error &) {
    return std::nullopt;
  }
}

}  // namespace

void TAgentConfig::Load(const std::string &path) {
  // Set before opening, so ReportHomeNetsOffAdapter can name the file.
  ConfigPath = path;
  // fclose as the deleter closes the file on every exit, including an exception from a handler.
  std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path.c_str(), "r"), fclose);
  if (!file) {
    ConsoleMessage("Configuration file could not be found.\n");
    throw std::runtime_error("Couldn't open " + path);
  }
  fprintf(stderr, "Parsing configuration from %s.\n", path.c_str());
  // Only HomeNets is cleared here, so home_net lines from this file replace any earlier ones.
  HomeNets.clear();

  // The review gets every known key, from the same table ParseLine uses, to base its hints on.
  std::vector<std::string> keys;
  for (const auto &entry : KeyHandlers())
    keys.emplace_back(entry.first);
  TConfigFileReview review(path, std::move(keys), *UserMessages);
  int number = 0;
  // number counts every physical line, blank and comment lines included, so the review's line
  // numbers match the file; the buffer is cleared at the end for reuse.
  auto applyLine = [this, &review, &number](std::string &line) {
    ++number;
    // Files written on Windows end their lines with CR LF.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty() && line[0] != '#' && line[0] != '[') {  // comments and (meaningless) section headers
      // BeforeLine and AfterLine see HomeNets before and after the parse, so the review can tell
      // what the line changed.
      review.BeforeLine(number, line, HomeNets);
      try {
        ParseLine(line);
      } catch (const std::runtime_error &error) {
        review.BadValue(number, line, error.what());
        // Rethrown after the review notes it, so one bad value stops the whole load.
        throw;
      }
      review.AfterLine(HomeNets);
    }
    line.clear();
  };
  std::string line;
  // Reading character by character puts no limit on line length; each '\n' applies the line
  // gathered so far.
  for (int c = getc(file.get()); c != EOF; c = getc(file.get())) {
    if (c == '\n')
      applyLine(line);
    else
      line.push_back(static_cast<char>(c));
  }
  if (ferror(file.get()))  // a directory, for one, opens but cannot be read
    throw std::runtime_error("Couldn't open " + path);
  // The last line may lack a '\n', and applying the buffer once more covers it; an empty buffer is
  // passed over by the lambda's test.
  applyLine(line);
  file.reset();

  // Choosing the adapter needs every iface line read, and the default home net needs the adapter,
  // hence this order.
  SelectConfiguredAdapter();
  AddAdapterSubnetWhenNoHomeNets();
}

void TAgentConfig::SelectConfiguredAdapter() {
  if (InterfaceName.empty())
    return;
  // Address and netmask are used only together; with just one of them the interface is opened by
  // name.
  if (InterfaceAddress.IsSet() && InterfaceNetmask.IsSet()) {
    try {
      Adapter = std::make_unique<TNetworkAdapter>(InterfaceName, InterfaceAddress, InterfaceNetmask);
      fprintf(stderr, "Setting scanning interface to %s.\n", InterfaceName.c_str());
      fprintf(stderr, "Setting scanning interface address to %s.\n", InterfaceAddress.ToString().c_str());
      fprintf(stderr, "Setting scanning interface netmask to %s.\n", InterfaceNetmask.ToString().c_str());
      return;
    } catch (const std::runtime_error &error) {
      // Only a changed address is worth a fallback to the interface's
      // current one; otherwise the user is asked to choose at start-up.
      if (strstr(error.what(), NOT_CONFIGURED_MARK) == nullptr)
        return;
      ConsoleError("%s\n", error.what());
    }
  }
  // An error from opening by name is not caught here and ends Load with it.
  Adapter = std::make_unique<TNetworkAdapter>(InterfaceName);
  fprintf(stderr, "Setting scanning interface to %s.\n", InterfaceName.c_str());
}

void TAgentConfig::AddAdapterSubnetWhenNoHomeNets() {
  // Configured home networks take precedence; without an adapter there is no subnet to derive.
  if (!HomeNets.empty() || !Adapter)
    return;
  try {
    TIPAddress netmask = Adapter->GetNetmask();
    HomeNets.emplace_back(TIPAddress(Adapter->GetAddress().GetHostLong() & netmask.GetHostLong()), netmask);
  } catch (const std::runtime_error &) {
    // An interface without a usable netmask (0.0.0.0) has no subnet to
    // offer: the home networks stay as configured (none).
  }
}

void TAgentConfig::SetAdapter(const TNetworkAdapter &adapter) {
  // An interface chosen later also supplies the default home net, as Load does after selecting the
  // configured interface.
  Adapter = std::make_unique<TNetworkAdapter>(adapter);
  AddAdapterSubnetWhenNoHomeNets();
}

// The four adapter getters below go through here, so each raises instead of dereferencing a
// missing adapter.
const TNetworkAdapter &TAgentConfig::RequireAdapter() const {
  if (!Adapter)
    throw std::runtime_error("No network interface has been selected.");
  return *Adapter;
}

TIPAddress TAgentConfig::GetAdapterAddress() const { return RequireAdapter().GetAddress(); }
TIPAddress TAgentConfig::GetAdapterNetmask() const { return RequireAdapter().GetNetmask(); }
TIPAddress TAgentConfig::GetAdapterNetwork() const { return RequireAdapter().GetNetwork(); }
TIPAddress TAgentConfig::GetAdapterBroadcast() const { return RequireAdapter().GetBroadcast(); }

// Every key of the file and what its value does; the same table answers
// which keys exist, for the hints of the file's reader.
const std::vector<std::pair<const char *, TAgentConfig::THandler>> &TAgentConfig::KeyHandlers() {
  // Built once on first use; a local static's initialisation is thread-safe. ParseLine searches it
  // in order and stops at the first matching name.
  static const std::vector<std::pair<const char *, THandler>> Handlers = {
      {"iface", [](TAgentConfig &c, const std::string &v) { c.InterfaceName = v; }},
      {"iface_address", [](TAgentConfig &c, const std::string &v) { c.InterfaceAddress = TIPAddress(v); }},
      {"iface_netmask", [](TAgentConfig &c, const std::string &v) { c.InterfaceNetmask = TIPAddress(v); }},
      {"home_net", [](TAgentConfig &c, const std::string &v) { c.ParseHomeNets(v); }},
      {"logfile",
       [](TAgentConfig &c, const std::string &v) {
         c.LogFile = v;
         fprintf(stderr, "Setting log file to %s.\n", v.c_str());
       }},
      {"switch_dir",
       [](TAgentConfig &c, const std::string &v) {
         // Each switch_dir line adds a directory, kept in file order.
         c.SwitchDirs.push_back(v);
         KV_LOG(DEBUG_CONFIG, "Adding switch directory: %s.\n", v.c_str());
       }},
      {"switch_scripts",
       [](TAgentConfig &c, const std::string &v) {
         c.SwitchScripts = v;
         KV_LOG(DEBUG_CONFIG, "Setting switch script directory to %s.\n", v.c_str());
       }},
      {"fingerprint_path",
       [](TAgentConfig &c, const std::string &v) {
         c.FingerprintPath = v;
         KV_LOG(DEBUG_CONFIG, "Setting fingerprint path to %s.\n", v.c_str());
       }},
      {"scan_threads",
       [](TAgentConfig &c, const std::string &v) {
         int count = RequireNumber(v, "Value for scan threads should be a number.");
         // A negative count could not size the engine's thread table.
         if (count < 0)
           throw std::runtime_error("Value for scan threads should be a number.");
         c.ScanThreads = count;
         fprintf(stderr, "Setting number of scan threads to %s.\n", v.c_str());
       }},
      {"debug", [](TAgentConfig &c, const std::string &v) { c.ParseDebugLevel(v); }},
      {"enable_cli",
       [](TAgentConfig &c, const std::string &v) {
         // Only these three spellings turn it on; "yes" or "on" leave it off, unlike the event
         // keys, which use IsOn.
         c.CLIEnabled = v == "true" || v == "TRUE" || v == "1";
         if (c.CLIEnabled)
           fprintf(stderr, "Enabling interactive CLI.\n");
       }},
      {"promisc",
       [](TAgentConfig &c, const std::string &v) {
         // Only switching off is recognised: once off, promiscuous mode stays off.
         if (v == "false" || v == "FALSE" || v == "0") {
           c.Promiscuous = false;
           fprintf(stderr, "Disabling promiscuous mode.\n");
         }
       }},
      {"bw_limit",
       [](TAgentConfig &c, const std::string &v) {
         // No range is checked for this value.
         c.BandwidthLimit = RequireNumber(v, "Value for bw_limit should be a number.");
         fprintf(stderr, "Setting bandwidth limit to %d Kbps.\n", c.BandwidthLimit);
       }},
      {"ignore_hosts", [](TAgentConfig &c, const std::string &v) { c.ParseIgnoreHosts(v); }},
      {"proxy_host", [](TAgentConfig &c, const std::string &v) { c.ProxyHost = v; }},
      {"proxy_port",
       [](TAgentConfig &c, const std::string &v) {
         const char *message = "Value for proxy_port should be between 0 and 65536.";
         int port = RequireNumber(v, message);
         // 0 passes here; TKelvaneBinding uses a proxy only when its port is above 0.
         if (port < 0 || port > 65535)
           throw std::runtime_error(message);
         c.ProxyPort = port;
       }},
      {"proxy_userid", [](TAgentConfig &c, const std::string &v) { c.ProxyUserId = v; }},
      {PASSWORD_KEY, [](TAgentConfig &c, const std::string &v) { c.ProxyPassword = v; }},
      {"subnet", [](TAgentConfig &c, const std::string &v) { c.ParseSubnet(v); }},
      {"classification_server",
       [](TAgentConfig &c, const std::string &v) {
         if (!IsHostAndPort(v))
           throw std::runtime_error("Value for classification_server should be host:port.");
         c.ClassificationServer = v;
       }},
      {"classification_engine", [](TAgentConfig &c, const std::string &v) { c.ClassificationEngine = v; }},
      {"classification_token", [](TAgentConfig &c, const std::string &v) { c.ClassificationToken = v; }},
      {"early_classification",
       [](TAgentConfig &c, const std::string &v) { c.EarlyClassification = v == "true" || v == "TRUE" || v == "1"; }},
      {"keep_looked_up_names",
       [](TAgentConfig &c, const std::string &v) {
         // On unless switched off, like promiscuous capture: the names a
         // device looks up tell a lot about it, and some users may not want
         // them stored.
         c.KeepLookedUpNames = !(v == "false" || v == "FALSE" || v == "0");
         if (!c.KeepLookedUpNames)
           fprintf(stderr, "Not keeping the names devices look up.\n");
       }},
      {"scan_without_asking",
       [](TAgentConfig &c, const std::string &v) { c.ScanWithoutAsking = v == "true" || v == "TRUE" || v == "1"; }},
      {"announce_devices",
       [](TAgentConfig &c, const std::string &v) { c.AnnounceDevices = !(v == "false" || v == "FALSE" || v == "0"); }},
      {"progress_interval",
       [](TAgentConfig &c, const std::string &v) {
         const char *message = "Value for progress_interval should be a number of seconds from 0 to 86400.";
         const int seconds = RequireNumber(v, message);
         // Inclusive bounds: 0 and 86400 pass, 86401 raises.
         if (seconds < 0 || seconds > 86400)
           throw std::runtime_error(message);
         c.ProgressInterval = seconds;
       }},
      {"report_interval",
       [](TAgentConfig &c, const std::string &v) {
         const char *message = "Value for report_interval should be a number of seconds from 1 to 86400.";
         const int seconds = RequireNumber(v, message);
         if (seconds < 1 || seconds > 86400)
           throw std::runtime_error(message);
         c.ReportInterval = seconds;
       }},
      {"device_store", [](TAgentConfig &c, const std::string &v) { c.DeviceStorePath = v; }},
      {"device_retention_days",
       [](TAgentConfig &c, const std::string &v) {
         const char *message = "Value for device_retention_days should be a number of days from 1 to 36500.";
         const int days = RequireNumber(v, message);
         if (days < 1 || days > 36500)
           throw std::runtime_error(message);
         c.DeviceRetentionDays = days;
       }},
      {"gone_after_minutes",
       [](TAgentConfig &c, const std::string &v) {
         const char *message = "Value for gone_after_minutes should be a number of minutes from 1 to 525600.";
         const int minutes = RequireNumber(v, message);
         if (minutes < 1 || minutes > 525600)
           throw std::runtime_error(message);
         c.GoneAfterMinutes = minutes;
       }},
      {"event_console", [](TAgentConfig &c, const std::string &v) { c.EventConsole = IsOn(v); }},
      {"event_syslog", [](TAgentConfig &c, const std::string &v) { c.EventSyslog = IsOn(v); }},
      {"event_command",
       [](TAgentConfig &c, const std::string &v) {
         // Each event_command line replaces the previous command; empty words are dropped, so
         // "notify  -v" becomes the two words "notify" and "-v".
         c.EventCommand.clear();
         for (const std::string &word : SplitAll(v, ' '))
           if (!word.empty())
             c.EventCommand.push_back(word);
       }},
      {"max_devices",
       [](TAgentConfig &c, const std::string &v) {
         c.MaxDevices = RequireRange(v, 1, 10000000, "Value for max_devices should be a number from 1 to 10000000.");
       }},
      {"classify_rate",
       [](TAgentConfig &c, const std::string &v) {
         c.ClassifyRate = RequireRange(v, 1, 10000, "Value for classify_rate should be a number from 1 to 10000.");
       }},
      {"classify_queue",
       [](TAgentConfig &c, const std::string &v) {
         c.ClassifyQueue = RequireRange(v, 1, 10000000, "Value for classify_queue should be a number from 1 to 10000000.");
       }},
      {"report_dir",
       [](TAgentConfig &c, const std::string &v) {
         if (v.empty())
           throw std::runtime_error("Value for report_dir should be a directory.");
         c.ReportDirectory = v;
       }},
  };
  return Handlers;
}

void TAgentConfig::ParseLine(const std::string &line) {
  // PrintableLine shows password and token lines with their key only.
  KV_LOG(DEBUG_CONFIG, "Parsing line: %s\n", PrintableLine(line).c_str());
  // Key and value are the first two '='-separated tokens: leading '=' are
  // skipped, the value ends at the next '=', nothing is trimmed.
  std::vector<std::string> tokens = SplitTokens(line, '=');
  if (tokens.empty())
    throw std::runtime_error("Improperly formed configuration directive: " + line);
  const std::string &key = tokens[0];

  for (const auto &[name, handler] : KeyHandlers()) {
    if (key != name)
      continue;
    if (tokens.size() > 1)  // a known key without a value is left alone
      handler(*this, tokens[1]);
    return;
  }
  // Unknown keys are reported and skipped without stopping the load; a blank key, such as a line
  // of spaces, is skipped silently.
  if (HasNonBlank(key))
    ConsoleError("Unknown configuratoin directive: %s.\n", key.c_str());
}

void TAgentConfig::ParseDebugLevel(const std::string &value) {
  std::optional<uint32_t> mask = ParseDebugMask(value);
  if (!mask)
    throw std::runtime_error("Value for debug should be a number.");
  DebugLevel = *mask;
  fprintf(stderr, "Setting debug level to 0x%.8X.\n", DebugLevel);
}

void TAgentConfig::ParseHomeNets(const std::string &value) {
  KV_LOG(DEBUG_CONFIG, "Parsing \"home_net\" statement: %s.\n", value.c_str());
  HomeNets.clear();  // the last home_net line wins
  // A bad piece raises after the pieces before it have already been added to HomeNets.
  for (const std::string &piece : SplitAll(value, ',')) {
    std::optional<TCIDRBlock> block = TryCIDRBlock(piece);
    if (!block)
      throw std::runtime_error("Error parsing CIDR block: " + piece);
    HomeNets.push_back(*block);
    fprintf(stderr, "Added %s to \"home_nets.\"\n", piece.c_str());
  }
}

void TAgentConfig::ParseIgnoreHosts(const std::string &value) {
  for (const std::string &piece : SplitAll(value, ',')) {
    if (std::optional<TMacAddress> mac = TryMacAddress(piece)) {
      IgnoredMacs.push_back(*mac);
      fprintf(stderr, "Adding %s to ignore list.\n", mac->ToString().c_str());
    } else if (std::optional<TIPAddress> address = TryIPAddress(piece)) {
      IgnoredBlocks.emplace_back(*address, TIPAddress(0xFFFFFFFFu));
      fprintf(stderr, "Adding %s to ignore list.\n", address->ToString().c_str());
    } else if (std::optional<TCIDRBlock> block = TryCIDRBlock(piece)) {
      IgnoredBlocks.push_back(*block);
      fprintf(stderr, "Adding %s to ignore list.\n", block->ToString().c_str());
    } else {
      throw std::runtime_error("Error parsing \"ignore_hosts\" entry: " + piece);
    }
  }
}

// block : action : bandwidth limit : days [ : start [ : duration ] ], with
// empty fields collapsing as the C tokenizer does.
void TAgentConfig::ParseSubnet(const std::string &value) {
  const char *const malformed = "Improperly formed \"subnet\" entry.";
  // "<block>:1:500:<days>:800:600" gives six fields; in "<block>:1::<days>" the empty field
  // collapses, so days land in the bandwidth position and fail as a number.
  std::vector<std::string> fields = SplitTokens(value, ':');
  if (fields.empty())
    throw std::runtime_error(malformed);
  // Action and bandwidth are parsed before the field count is checked, so a bad number there is
  // reported ahead of missing days.
  int action = fields.size() > 1 ? RequireNumber(fields[1], "Schedule action must be a number.") : 0;
  int bandwidthLimit = fields.size() > 2 ? RequireNumber(fields[2], "Bandwidth limit must be a number.") : 0;
  // Without days a schedule would never permit anything.
  if (fields.size() < 4)
    throw std::runtime_error(malformed);
  const std::string &days = fields[3];
  int start = fields.size() > 4 ? RequireNumber(fields[4], "Start time must be a number.") : 0;
  int duration = fields.size() > 5 ? RequireNumber(fields[5], "Duration must be a number.") : 0;
  // A duration of 0, whether given or left out, becomes OPEN_DURATION.
  if (duration == 0)
    duration = TScanSchedule::OPEN_DURATION;

  TScanSchedule schedule(action, bandwidthLimit, days, start, duration);
  // The block is parsed after the schedule, so a bad schedule is reported before a bad block.
  std::optional<TCIDRBlock> block = TryCIDRBlock(fields[0]);
  if (!block)
    throw std::runtime_error("Improperly formed CIDR block in \"subnet\" entry.");

  // A block inside an earlier one joins that policy; lookups then never
  // reach a narrower block listed later.
  auto covering = std::find_if(SubnetPolicies.begin(), SubnetPolicies.end(),
                               [&](const TSubnetPolicy &policy) { return policy.Block.Contains(block->Address); });
  if (covering != SubnetPolicies.end())
    covering->Schedules.push_back(schedule);
  else
    SubnetPolicies.emplace_back(*block, schedule);
  ConsoleMessage("Adding subnet entry for %s (bw limit: %d; days: %s; start: %d; duration: %d).\n",
                 block->ToString().c_str(), bandwidthLimit, days.c_str(), start, duration);
}

void TAgentConfig::ReportHomeNetsOffAdapter() const {
  if (!Adapter)
    return;
  TCIDRBlock own;
  try {
    own = TCIDRBlock(Adapter->GetNetwork(), Adapter->GetNetmask());
  } catch (const std::runtime_error &) {
    return;  // no subnet to compare with
  }
  for (const TCIDRBlock &block : HomeNets) {
    // An overlap either way counts as on the adapter: a home net inside the adapter's subnet, or
    // one that encloses it.
    if (block.Contains(own.Address) || own.Contains(block.Address))
      continue;
    // One warning for each home network that overlaps the adapter's subnet neither way.
    UserMessages->Post(TUserSeverity::Warning, "home network " + block.ToString() + " is not on " + Adapter->GetName() +
                                                   " (" + own.ToString() +
                                                   "): its devices are not seen here, only probed across a router. " +
                                                   "Check home_net and iface in " +
                                                   (ConfigPath.empty() ? "the configuration" : ConfigPath) + ".");
  }
}

std::vector<std::string> TAgentConfig::GetSwitchDirsToWalk() const {
  std::vector<std::string> directories;
  for (size_t index = 0; index < SwitchDirs.size(); ++index) {
    // With an error_code, is_directory reports a failure as false instead of throwing.
    std::error_code error;
    // Only the first entry can be skipped, and only when it is the default name with no such
    // directory; a missing directory named by the user is still returned.
    if (index == 0 && SwitchDirs[0] == DefaultSwitchDir && !std::filesystem::is_directory(DefaultSwitchDir, error))
      continue;
    directories.push_back(SwitchDirs[index]);
  }
  return directories;
}

std::string TAgentConfig::GetSwitchScripts() const {
  if (!SwitchScripts.empty())
    return SwitchScripts;
  std::error_code error;
  if (std::filesystem::is_directory(DefaultSwitchScripts, error))
    return DefaultSwitchScripts;
  // /proc/self/exe links to the running program on Linux; for <prefix>/bin/program this looks in
  // <prefix>/share/kelvane/SwitchQuery.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path installed =
        program.parent_path().parent_path() / "share" / "kelvane" / DefaultSwitchScripts;
    if (std::filesystem::is_directory(installed, error))
      return installed.string();
  }
  // The last resort is the build-time directory, returned without checking that it exists.
  return KELVANE_SWITCH_SCRIPTS_DIR;
}

bool TAgentConfig::IsHomeAddress(const TIPAddress &address) const {
  for (const TCIDRBlock &block : HomeNets)
    if (block.Contains(address))
      return true;
  return false;
}

bool TAgentConfig::IsIgnoredAddress(const TIPAddress &address) const {
  for (const TCIDRBlock &block : IgnoredBlocks)
    if (block.Contains(address))
      return true;
  return false;
}

bool TAgentConfig::IsIgnoredMac(const TMacAddress &mac) const {
  for (const TMacAddress &ignored : IgnoredMacs)
    if (ignored == mac)
      return true;
  return false;
}

const TSubnetPolicy *TAgentConfig::FindSubnetPolicy(const TIPAddress &address) const {
  // The first policy in file order whose block holds the address wins, which is why ParseSubnet
  // merges nested blocks into the earlier policy.
  for (const TSubnetPolicy &policy : SubnetPolicies)
    if (policy.Block.Contains(address))
      return &policy;
  return nullptr;
}

bool TAgentConfig::IsScanAllowed(int scanType, const TIPAddress &address) const {
  const int SCAN_PROMISC = 1;  // no schedule group covers the promiscuous-mode test
  // Nothing is scanned while the agent is not running or scanning is held, whatever the subnet
  // policy says.
  if (scanType == SCAN_PROMISC || !Running || ScanningHeld)
    return false;
  const TSubnetPolicy *policy = FindSubnetPolicy(address);
  // An address outside every policy's block may always be scanned; inside one, that policy's
  // schedules decide.
  return policy == nullptr || policy->IsPermitted(scanType);
}

std::string TAgentConfig::GetDeviceStorePath() const {
  // "off" turns the store off with an empty path; with no setting, report_dir=/var/kelvane gives
  // /var/kelvane/devices.db.
  if (DeviceStorePath == "off")
    return "";
  return DeviceStorePath.empty() ? ReportDirectory + "/devices.db" : DeviceStorePath;
}
