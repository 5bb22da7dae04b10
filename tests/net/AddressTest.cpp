// Address values: parsing, printing, comparison, containment and errors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/un.h>

#include <functional>
#include <string>

#include "net/CIDRBlock.h"
#include "net/IPAddress.h"
#include "net/LocalMacAddress.h"
#include "net/MacAddress.h"

namespace {

// The message of the runtime_error that action raises, or "" when none.
std::string ErrorOf(const std::function<void()> &action) {
  try {
    action();
  } catch (const std::runtime_error &error) {
    return error.what();
  }
  return "";
}

// Builds an IPv6 value through the sockaddr constructor, because the text constructor rejects
// anything that is not IPv4.
TIPAddress IPv6Address() {
  struct sockaddr_in6 v6 {};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
  return TIPAddress(reinterpret_cast<struct sockaddr *>(&v6));
}

}  // namespace

TEST(IPAddress, DefaultIsUnsetZero) {
  TIPAddress address;
  EXPECT_TRUE(address.IsIPv4());
  EXPECT_FALSE(address.IsSet());
  EXPECT_EQ(address.ToString(), "0.0.0.0");
  // 16 is sizeof(sockaddr_in), so even an unset address presents an IPv4 socket address.
  EXPECT_EQ(address.GetSockAddrLen(), 16u);
}

TEST(IPAddress, HostOrderPrintsMostSignificantByteFirst) {
  // 0xC6120105 in host order is the bytes C6 12 01 05, that is 198, 18, 1 and 5.
  TIPAddress address(0xC6120105u);
  EXPECT_EQ(address.ToString(), "198.18.1.5");
  EXPECT_EQ(address.GetHostLong(), 0xC6120105u);
  EXPECT_TRUE(address.IsSet());
  auto *v4 = reinterpret_cast<const struct sockaddr_in *>(address.GetSockAddr());
  // The stored sockaddr holds network byte order, hence htonl on the expected value.
  EXPECT_EQ(v4->sin_addr.s_addr, htonl(0xC6120105u));
  EXPECT_EQ(v4->sin_port, 0);
}

TEST(IPAddress, TextAndSocketAddressForms) {
  EXPECT_EQ(TIPAddress("198.18.1.5"), TIPAddress(0xC6120105u));
  EXPECT_EQ(TIPAddress("127.0.0.1").ToString(), "127.0.0.1");
  struct sockaddr_in v4 {};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(80);
  v4.sin_addr.s_addr = htonl(0x0A000001);
  TIPAddress fromSocket(reinterpret_cast<struct sockaddr *>(&v4));
  EXPECT_EQ(fromSocket.ToString(), "10.0.0.1");
  // The port 80 in the source sockaddr is not carried over.
  EXPECT_EQ(reinterpret_cast<const struct sockaddr_in *>(fromSocket.GetSockAddr())->sin_port, 0);
}

TEST(IPAddress, CopySelectsItsOwnStorage) {
  TIPAddress original = IPv6Address();
  TIPAddress copy = original;
  EXPECT_TRUE(copy.IsIPv6());
  EXPECT_EQ(copy.GetSockAddrLen(), 28u);
  // Different pointers show that the copy uses its own storage, and family AF_INET6 with length 28
  // (sizeof sockaddr_in6) shows it picked the IPv6 form.
  EXPECT_NE(copy.GetSockAddr(), original.GetSockAddr());
  EXPECT_EQ(copy.GetSockAddr()->sa_family, AF_INET6);
}

TEST(IPAddress, ComparisonAndBitCount) {
  EXPECT_TRUE(TIPAddress(1u) == TIPAddress(1u));
  EXPECT_TRUE(TIPAddress(1u) != TIPAddress(2u));
  // Comparing IPv4 with IPv6 gives unequal without throwing, while comparing two IPv6 values
  // throws, as ErrorTexts checks.
  EXPECT_FALSE(TIPAddress(1u) == IPv6Address());
  EXPECT_TRUE(TIPAddress(1u) != IPv6Address());
  EXPECT_EQ(TIPAddress("255.255.255.0").CountBits(), 24);
  EXPECT_EQ(TIPAddress("255.0.255.0").CountBits(), 16);
  EXPECT_EQ(TIPAddress().CountBits(), 0);
  EXPECT_EQ(TIPAddress(0xFFFFFFFFu).CountBits(), 32);
}

TEST(IPAddress, ErrorTexts) {
  struct sockaddr_un unixAddress {};
  unixAddress.sun_family = AF_UNIX;
  struct TCase {
    std::function<void()> action;
    std::string message;
  };
  const TCase cases[] = {
      {[] { TIPAddress(static_cast<const struct sockaddr *>(nullptr)); }, "empty sockaddr."},
      {[&] { TIPAddress(reinterpret_cast<struct sockaddr *>(&unixAddress)); }, "unknown address family"},
      {[] { TIPAddress("::1"); }, "address is not IPv4"},
      {[] { (void)IPv6Address().IsSet(); }, "IPv6 addresses are not supported"},
      {[] { (void)IPv6Address().ToString(); }, "printing IPv6 addresses is not supported"},
      {[] { (void)(IPv6Address() == IPv6Address()); }, "IPv6 is not supported"},
      {[] { (void)(IPv6Address() != IPv6Address()); }, "IPv6 is not supported"},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(ErrorOf(c.action), c.message);
  // Resolver failures carry the resolver's own text, whatever it is.
  EXPECT_NE(ErrorOf([] { TIPAddress("no-such-host.invalid"); }), "");
}

TEST(MacAddress, ParsingAndPrinting) {
  struct TCase {
    const char *text;
    const char *printed;
  };
  // Either separator and either letter case give the same uppercase colon form, and text after the
  // sixth field is ignored.
  const TCase cases[] = {
      {"00-1a-2B-3c-4D-5e", "00:1A:2B:3C:4D:5E"}, {"00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E"},
      {"0:1:2:3:4:5", "00:01:02:03:04:05"},       {"0:1:2:3:4:5 trailing text", "00:01:02:03:04:05"},
      {"100:1:2:3:4:5", "00:01:02:03:04:05"},  // only the low byte of a long field counts
  };
  for (const TCase &c : cases)
    EXPECT_EQ(TMacAddress(c.text).ToString(), c.printed) << c.text;
  EXPECT_EQ(TMacAddress("00-1a-2B-3c-4D-5e"), TMacAddress("00:1A:2B:3C:4D:5E"));
  // Five fields, an empty string, non-hex digits and mixing '-' with ':' all fail with the same
  // message.
  for (const char *bad : {"0:1:2:3:4", "", "zz:1:2:3:4:5", "0:1-2:3:4:5"})
    EXPECT_EQ(ErrorOf([&] { TMacAddress mac(bad); }), "Invalid MAC address") << bad;
}

TEST(MacAddress, SetCopyAndCompare) {
  EXPECT_FALSE(TMacAddress().IsSet());
  // One nonzero byte is enough for IsSet.
  const uint8_t bytes[6] = {0, 0, 0, 0, 0, 1};
  TMacAddress mac(bytes);
  EXPECT_TRUE(mac.IsSet());
  uint8_t out[6] = {};
  mac.CopyTo(out);
  EXPECT_EQ(memcmp(out, bytes, 6), 0);
  EXPECT_NE(mac, TMacAddress());
}

TEST(CIDRBlock, KeepsHostBitsAndMasksMembership) {
  TCIDRBlock block("10.1.2.3/24");
  EXPECT_EQ(block.Address.ToString(), "10.1.2.3");
  EXPECT_EQ(block.Netmask.ToString(), "255.255.255.0");
  EXPECT_TRUE(block.Contains(TIPAddress("10.1.2.200")));
  EXPECT_FALSE(block.Contains(TIPAddress("10.1.3.1")));
  EXPECT_EQ(block.ToString(), "10.1.2.3/24");
  EXPECT_FALSE(block == TCIDRBlock("10.1.2.0/24"));
  EXPECT_TRUE(block == TCIDRBlock(TIPAddress("10.1.2.3"), TIPAddress("255.255.255.0")));
}

TEST(CIDRBlock, PrefixBounds) {
  struct TCase {
    const char *text;
    const char *netmask;
  };
  const TCase cases[] = {
      {"10.0.0.0/", "0.0.0.0"},           {"10.0.0.0/0", "0.0.0.0"},          {"10.0.0.0/1", "128.0.0.0"},
      {"10.0.0.0/31", "255.255.255.254"}, {"10.0.0.0/32", "255.255.255.255"},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(TCIDRBlock(c.text).Netmask.ToString(), c.netmask) << c.text;
  EXPECT_TRUE(TCIDRBlock("10.0.0.0/").Contains(TIPAddress("198.18.0.1")));
  EXPECT_TRUE(TCIDRBlock().Contains(TIPAddress("1.2.3.4")));
}

TEST(CIDRBlock, MalformedTextsNameThemselves) {
  // A prefix that is out of range, negative, followed by extra text, missing its '/', or too large
  // for an integer gives the same message, which quotes the input.
  for (const char *bad : {"10.0.0.0/33", "10.0.0.0/-1", "10.0.0.0/8x", "10.0.0.0", "10.0.0.0/99999999999999999999"})
    EXPECT_EQ(ErrorOf([&] { TCIDRBlock block(bad); }), std::string("Improperly formed CIDR address: ") + bad);
}

TEST(CIDRBlock, NonContiguousMaskPrintsItsBitCount) {
  TCIDRBlock block(TIPAddress("10.0.0.0"), TIPAddress("255.0.255.0"));
  EXPECT_EQ(block.ToString(), "10.0.0.0/16");
}

TEST(LocalMacAddress, UnknownInterfaceRaises) {
  uint8_t out[6] = {};
  // An unknown name and an empty name both fail with one fixed message.
  EXPECT_EQ(ErrorOf([&] { GetLocalMacAddress("kv-no-such-if0", out); }), "unable to get local MAC address");
  EXPECT_EQ(ErrorOf([&] { GetLocalMacAddress("", out); }), "unable to get local MAC address");
}

TEST(LocalMacAddress, LoopbackHasAllZeroAddress) {
  // The buffer is filled with ones first, so an unset result proves the call wrote zeros for lo.
  uint8_t out[6] = {1, 1, 1, 1, 1, 1};
  GetLocalMacAddress("lo", out);
  EXPECT_FALSE(TMacAddress(out).IsSet());
}
