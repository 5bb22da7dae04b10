#include "switches/RubySwitchAPI.h"

#include <ruby.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/Log.h"
#include "base/TollardUtils.h"
#include "packets/ScanCDP.h"

// Reading an answer may call back into Ruby (a hash look-up compares keys),
// and Ruby reports errors by jumping out of the C stack. So each reader runs
// protected, and in two steps: the protected function only fetches VALUEs
// (no C++ object lives in its frame), then hands them to a plain C++
// function that makes no Ruby call that can raise.
namespace {

std::string Text(VALUE value, size_t limit) {
  if (!RB_TYPE_P(value, T_STRING))
    return "";
  const size_t length = static_cast<size_t>(RSTRING_LEN(value));
  return std::string(RSTRING_PTR(value), length < limit ? length : limit);
}

// An Integer, or a text holding one ("%d"); zero otherwise.
int32_t Number(VALUE value) {
  if (FIXNUM_P(value)) {
    const long number = FIX2LONG(value);
    return number >= INT32_MIN && number <= INT32_MAX ? static_cast<int32_t>(number) : 0;
  }
  const std::string text = Text(value, 32);
  if (text.empty())
    return 0;
  char *end = nullptr;
  errno = 0;
  const long number = strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX)
    return 0;
  return static_cast<int32_t>(number);
}

bool Address(VALUE value, TIPAddress &out) { return TIPAddress::ParseDottedQuad(Text(value, 16), out); }

// "%x:%x:%x:%x:%x:%x", every field a byte; false for anything else.
bool Mac(VALUE value, TMacAddress &out) {
  const std::string text = Text(value, 64);
  unsigned fields[6];
  int consumed = 0;
  if (sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%n", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
             &fields[5], &consumed) != 6 ||
      static_cast<size_t>(consumed) != text.size())
    return false;
  uint8_t bytes[6];
  for (int i = 0; i < 6; ++i) {
    if (fields[i] > 0xFF)
      return false;
    bytes[i] = static_cast<uint8_t>(fields[i]);
  }
  out = TMacAddress(bytes);
  return true;
}

VALUE Key(const char *name) { return ID2SYM(rb_intern(name)); }

// Element i of an array, or nil.
VALUE Element(VALUE array, long i) { return RB_TYPE_P(array, T_ARRAY) ? rb_ary_entry(array, i) : Qnil; }

// The readers answer Qtrue when they read the whole answer; an answer that
// raised half-way counts as no entries.
bool Completed(VALUE status) { return status == Qtrue; }

// value[key] of a hash, or nil for anything that is not one. May raise.
VALUE Field(VALUE hash, const char *key) { return RB_TYPE_P(hash, T_HASH) ? rb_hash_lookup(hash, Key(key)) : Qnil; }

// The answer's [entries, info] parts; false when it is not that shape.
bool Split(VALUE answer, VALUE &entries, VALUE &info) {
  if (!RB_TYPE_P(answer, T_ARRAY) || RARRAY_LEN(answer) != 2)
    return false;
  entries = rb_ary_entry(answer, 0);
  info = rb_ary_entry(answer, 1);
  return RB_TYPE_P(entries, T_ARRAY);
}

// ---- Forwarding table ----

struct TForwardingRead {
  VALUE Answer;
  std::vector<TSwitchForwardingEntry> *Out;
  TSwitchData Switch;  // from the info hash
};

void AddForwardingEntry(TForwardingRead &read, VALUE mac, VALUE address, VALUE vlan, VALUE port) {
  TSwitchForwardingEntry entry;
  Mac(mac, entry.Mac);
  Address(address, entry.Address);
  entry.Switch = read.Switch;
  entry.Switch.Port = Text(port, TRubySwitchAPI::MaxPortName);
  entry.Switch.Vlan = Number(vlan);
  read.Out->push_back(std::move(entry));
}

void SetSwitch(TSwitchData &target, VALUE address, VALUE name) {
  TIPAddress parsed;
  Address(address, parsed);
  target.IPAddress = parsed.ToString();
  target.Name = Text(name, TRubySwitchAPI::MaxSwitchName);
}

VALUE ReadForwarding(VALUE data) {
  auto *read = reinterpret_cast<TForwardingRead *>(data);
  VALUE entries, info;
  if (!Split(read->Answer, entries, info))
    return Qfalse;
  SetSwitch(read->Switch, Field(info, "ipaddr"), Field(info, "name"));
  for (long i = 0; i < RARRAY_LEN(entries); ++i) {
    VALUE entry = rb_ary_entry(entries, i);
    if (!RB_TYPE_P(entry, T_HASH))
      continue;
    AddForwardingEntry(*read, Field(entry, "macaddr"), Field(entry, "ipaddr"), Field(entry, "vlan"),
                       Field(entry, "swport"));
  }
  return Qtrue;
}

// ---- Routes and interfaces: pairs of dotted quads ----

struct TBlockRead {
  VALUE Answer;
  bool Routes;  // [[network, netmask], gateway], else [address, netmask]
  std::vector<TCIDRBlock> *Out;
};

void AddBlock(TBlockRead &read, VALUE address, VALUE netmask) {
  TCIDRBlock block;
  // An entry that does not name both is of no use as a subnet.
  if (Address(address, block.Address) && Address(netmask, block.Netmask))
    read.Out->push_back(block);
}

VALUE ReadBlocks(VALUE data) {
  auto *read = reinterpret_cast<TBlockRead *>(data);
  VALUE entries, info;
  if (!Split(read->Answer, entries, info))
    return Qfalse;
  for (long i = 0; i < RARRAY_LEN(entries); ++i) {
    VALUE pair = read->Routes ? Element(rb_ary_entry(entries, i), 0) : rb_ary_entry(entries, i);
    AddBlock(*read, Element(pair, 0), Element(pair, 1));
  }
  return Qtrue;
}

// ---- CDP cache ----

struct TCDPRead {
  VALUE Answer;
  std::vector<TSwitchNeighbour> *Out;
  TIPAddress SwitchAddress;
};

// Numbers are shown as the passive CDP decoder shows them; other texts stay.
std::string CapabilitiesText(VALUE value) {
  const std::string text = Text(value, 64);
  char *end = nullptr;
  errno = 0;
  const unsigned long number = strtoul(text.c_str(), &end, 0);
  if (text.empty() || errno != 0 || *end != '\0' || number > 0xFFFFFFFFUL)
    return text;
  return CDPCapabilitiesText(static_cast<uint32_t>(number));
}

struct TCDPFields {
  VALUE DeviceId, AddressType, Address, Version, Platform, LocalPort, RemotePort, RemoteVlan, Capabilities;
};

void SetSwitchAddress(TCDPRead &read, VALUE address) {
  if (!Address(address, read.SwitchAddress))
    ConsoleError("Error parsing switch IP address: %s\n", Text(address, 64).c_str());
}

void AddNeighbour(TCDPRead &read, const TCDPFields &fields) {
  TSwitchNeighbour neighbour;
  if (!Address(fields.Address, neighbour.Address))
    ConsoleError("Received invalid IP address from CDP cache query: %s.\n", Text(fields.Address, 64).c_str());
  TDiscoveryProtoData &announcement = neighbour.Announcement;
  announcement.Proto = TDiscoveryProtoData::PROTO_CDP;
  announcement.SwitchIP = read.SwitchAddress;
  announcement.DeviceId = Text(fields.DeviceId, TRubySwitchAPI::MaxText);
  announcement.Version = EscapeString(Text(fields.Version, TRubySwitchAPI::MaxText));
  announcement.Platform = Text(fields.Platform, TRubySwitchAPI::MaxText);
  announcement.LocalPort = Text(fields.LocalPort, TRubySwitchAPI::MaxPortName);
  announcement.RemotePort = Text(fields.RemotePort, TRubySwitchAPI::MaxPortName);
  announcement.RemoteVlan = Number(fields.RemoteVlan);
  announcement.Capabilities = CapabilitiesText(fields.Capabilities);
  (void)fields.AddressType;  // only IPv4 addresses are read
  read.Out->push_back(std::move(neighbour));
}

VALUE ReadCDP(VALUE data) {
  auto *read = reinterpret_cast<TCDPRead *>(data);
  VALUE entries, info;
  if (!Split(read->Answer, entries, info))
    return Qfalse;
  SetSwitchAddress(*read, Field(info, "ipaddr"));
  for (long i = 0; i < RARRAY_LEN(entries); ++i) {
    VALUE entry = rb_ary_entry(entries, i);
    if (!RB_TYPE_P(entry, T_HASH))
      continue;
    const TCDPFields fields = {Field(entry, "device_id"),   Field(entry, "address_type"), Field(entry, "address"),
                               Field(entry, "version"),     Field(entry, "platform"),     Field(entry, "local_port"),
                               Field(entry, "remote_port"), Field(entry, "remote_vlan"),  Field(entry, "capabilities")};
    AddNeighbour(*read, fields);
  }
  return Qtrue;
}

}  // namespace

std::string TRubySwitchAPI::Community(const std::string &path) {
  return Text(Ruby.Call(TRubyInterpreter::COMMUNITY, path), MaxText);
}

std::optional<std::string> TRubySwitchAPI::IPAddress(const std::string &path) {
  const VALUE answer = Ruby.Call(TRubyInterpreter::GET_IP_ADDRESS, path);
  if (!RB_TYPE_P(answer, T_STRING))
    return std::nullopt;
  return Text(answer, MaxText);
}

std::vector<TSwitchForwardingEntry> TRubySwitchAPI::ForwardingTable(const std::string &path) {
  std::vector<TSwitchForwardingEntry> entries;
  TForwardingRead read{Ruby.Call(TRubyInterpreter::MACIP_LIST_GET, path), &entries, {}};
  if (!Completed(Ruby.Protect(ReadForwarding, reinterpret_cast<VALUE>(&read))))
    entries.clear();
  return entries;
}

std::vector<TCIDRBlock> TRubySwitchAPI::Routes(const std::string &path) {
  std::vector<TCIDRBlock> blocks;
  TBlockRead read{Ruby.Call(TRubyInterpreter::ROUTES_GET, path), true, &blocks};
  if (!Completed(Ruby.Protect(ReadBlocks, reinterpret_cast<VALUE>(&read))))
    blocks.clear();
  return blocks;
}

std::vector<TCIDRBlock> TRubySwitchAPI::Interfaces(const std::string &path) {
  std::vector<TCIDRBlock> blocks;
  TBlockRead read{Ruby.Call(TRubyInterpreter::INTERFACES_GET, path), false, &blocks};
  if (!Completed(Ruby.Protect(ReadBlocks, reinterpret_cast<VALUE>(&read))))
    blocks.clear();
  return blocks;
}

std::vector<TSwitchNeighbour> TRubySwitchAPI::CDPCache(const std::string &path) {
  std::vector<TSwitchNeighbour> neighbours;
  TCDPRead read{Ruby.Call(TRubyInterpreter::CDP_CACHE_GET, path), &neighbours, {}};
  if (!Completed(Ruby.Protect(ReadCDP, reinterpret_cast<VALUE>(&read))))
    neighbours.clear();
  return neighbours;
}
