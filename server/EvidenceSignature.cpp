/*
 * Builds the feature set that stands for a device's make and model, and hashes it. Features walks
 * every characteristic: hardware-address, probe and OS-fingerprint items go to their own readers,
 * and any other form the vocabulary declares goes to AddFieldFeatures. All of them write into one
 * std::set, so arrival order and duplicates vanish. Compute joins the sorted lines with newlines
 * and turns their SHA-256 digest into lowercase hex. DeviceKey, by contrast, names the one sender
 * rather than its kind. Every feature text goes through Clean, which bounds its length.
 */
#include "server/EvidenceSignature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <unordered_map>

#include "evidence/EvidenceVocabulary.h"
#include "server/BannerText.h"
#include "server/EscapedText.h"
#include "server/MacVendorRegistry.h"
#include "server/TextHelpers.h"

namespace {

constexpr size_t MaxFeatureLength = 160;

// Each run of whitespace or control bytes becomes one space; leading and trailing runs are
// dropped, and the result is cut to MaxFeatureLength bytes. For example, "  Apache\r\n\t2.4 "
// becomes "Apache 2.4". Bytes at or above 0x80 are kept as they are.
std::string Clean(const std::string &text) {
  std::string out;
  for (char c : text) {
    const bool space = std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20;
    if (space) {
      if (!out.empty() && out.back() != ' ')
        out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out.substr(0, MaxFeatureLength);
}

// Leading blank lines are skipped. When no CR or LF follows, find_first_of gives npos, the
// subtraction wraps to a huge count, and substr clamps it to the rest of the text.
std::string FirstLine(const std::string &text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos)
    return "";
  return Clean(text.substr(start, text.find_first_of("\r\n", start) - start));
}

// The value of the first header line "Name: value" of an HTTP answer.
std::string Header(const std::string &response, const std::string &name) {
  // The head ends at the first blank line, or at the end of the text when there is none. The
  // search starts after each LF, so the status line is never taken for a header. The name match
  // ignores case, and Clean drops the space after the colon.
  const size_t headEnd = std::min(response.find("\r\n\r\n"), response.size());
  for (size_t line = response.find('\n'); line != std::string::npos && line < headEnd;
       line = response.find('\n', line + 1)) {
    if (StartsWithNoCase(response, line + 1, name + ":")) {
      const size_t start = line + 1 + name.size() + 1;
      const size_t end = response.find_first_of("\r\n", start);
      return Clean(response.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
  }
  return "";
}

std::string Title(const std::string &response) {
  // Only a '<' that starts within the first 16384 bytes is looked at. The title runs from the
  // tag's '>' to the next '<', and an unclosed tag gives "".
  const size_t limit = std::min<size_t>(response.size(), 16384);
  for (size_t at = response.find('<'); at != std::string::npos && at < limit; at = response.find('<', at + 1)) {
    if (!StartsWithNoCase(response, at, "<title"))
      continue;
    const size_t open = response.find('>', at);
    const size_t close = open == std::string::npos ? open : response.find('<', open);
    if (close == std::string::npos)
      return "";
    return Clean(response.substr(open + 1, close - open - 1));
  }
  return "";
}

// Empty answers, TLS hellos and sysName probes give no feature.
std::string ProbeFeature(const TCharacteristic &item) {
  const std::string response = UnescapeText(item.ValueOr("response"));
  const std::string label = item.ParamOr("request_label");
  if (response.find_first_not_of(" \t\r\n") == std::string::npos || label == "ssl_hello" || label == "snmp_sysname")
    return "";
  // An HTTP answer always gives all three parts, even when some are empty; for example,
  // "server=nginx|auth=|title=Login".
  if (response.starts_with("HTTP/"))
    return "server=" + Header(response, "Server") + "|auth=" + Header(response, "WWW-Authenticate") +
           "|title=" + Title(response);
  // SNMP keeps the whole cleaned sysDescr text; any other answer keeps only its first line.
  if (item.ParamOr("technique") == "snmp")
    return Clean(response);
  return FirstLine(response);
}

// The features a declared form's fields give: "key=text" for every field
// that names a signature key.
void AddFieldFeatures(const TEvidenceForm &form, const TCharacteristic &item, std::set<std::string> &features) {
  // Only fields that have both a signature kind and a key count. Searching from the back means the
  // last pair sent under the field's name is the one used.
  for (const TEvidenceField &field : form.Fields) {
    if (field.Signature == TSignatureText::None || field.SignatureKey.empty())
      continue;
    const auto &pairs = field.Role == TFieldRole::Param ? item.Params : item.Values;
    const auto sent =
        std::find_if(pairs.rbegin(), pairs.rend(), [&](const auto &pair) { return pair.first == field.Name; });
    if (sent == pairs.rend())
      continue;
    const std::string text = field.Escaped ? UnescapeText(sent->second) : sent->second;
    const std::string feature = field.Signature == TSignatureText::FirstLine ? FirstLine(text) : Clean(text);
    if (!feature.empty())
      features.insert(std::string(field.SignatureKey) + "=" + feature);
  }
}

void AddMacFeature(const TCharacteristic &item, std::set<std::string> &features) {
  const std::string digits = TMacVendorRegistry::NormalizeMac(item.ValueOr("value"));
  // A locally administered address is random: its prefix names nobody.
  if (!digits.empty() && !(std::stoi(digits.substr(0, 2), nullptr, 16) & 0x03))
    features.insert("oui=" + digits.substr(0, 6));
}

void AddProbeFeature(const TCharacteristic &item, std::set<std::string> &features) {
  const std::string feature = ProbeFeature(item);
  if (!feature.empty())
    features.insert("probe:" + item.ParamOr("technique") + ":" + item.ParamOr("port") + ":" +
                    item.ParamOr("request_label") + "=" + feature);
}

void AddOsFingerprintFeature(const TCharacteristic &item, std::set<std::string> &features) {
  // The first TTL or window field of the fingerprint, whichever comes first.
  const std::string fingerprint = UnescapeText(item.ValueOr("value"));
  size_t ttlAt = std::string::npos, windowAt = std::string::npos;
  const std::string ttl = TBannerText::HexField(fingerprint, "T=", 2, false, &ttlAt);
  const std::string window = TBannerText::HexField(fingerprint, "W1=", 4, false, &windowAt);
  // A field that is missing has position npos, so when only one field is present it always wins
  // the comparison.
  if (!ttl.empty() && ttlAt < windowAt)
    features.insert("os=T=" + ttl);
  else if (!window.empty())
    features.insert("os=W1=" + window);
}

}  // namespace

std::vector<std::string> TEvidenceSignature::Features(const TEvidence &evidence) {
  // Forms whose features are more than their fields' texts; every other
  // declared form gives the fields its declaration names.
  using TFeatureReader = void (*)(const TCharacteristic &, std::set<std::string> &);
  // Built once. An item whose name is neither in this map nor declared in the vocabulary adds no
  // feature.
  static const std::unordered_map<std::string_view, TFeatureReader> Readers = {
      {"mac_address", &AddMacFeature}, {"probe", &AddProbeFeature}, {"os_fingerprint", &AddOsFingerprintFeature}};
  std::set<std::string> features;
  for (const auto &item : evidence.GetItems()) {
    const auto reader = Readers.find(item.Name);
    if (reader != Readers.end())
      reader->second(item, features);
    else if (const TEvidenceForm *form = TEvidenceVocabulary::Find(item.Name))
      AddFieldFeatures(*form, item, features);
  }
  return {features.begin(), features.end()};
}

std::string TEvidenceSignature::Compute(const TEvidence &evidence) {
  const auto features = Features(evidence);
  // For example, evidence with only an OUI prefix gives a single feature and therefore no
  // signature.
  if (features.size() < 2)
    return "";
  std::string text;
  // Ending each line with a newline keeps "a","bc" and "ab","c" from hashing alike.
  for (const auto &feature : features)
    text += feature + "\n";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Fetched once: looking the algorithm up by name on every digest took a
  // third of the signature's time.
  static EVP_MD *const Sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // Falls back to EVP_sha256 when the fetch gave null. A failed digest gives "", just as evidence
  // that says too little does.
  if (!EVP_Digest(text.data(), text.size(), digest, &length, Sha256 ? Sha256 : EVP_sha256(), nullptr))
    return "";
  static const char hex[] = "0123456789abcdef";
  std::string signature;
  // Each byte becomes two digits, high nibble first; SHA-256's 32 bytes give 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    signature += hex[digest[i] >> 4];
    signature += hex[digest[i] & 0x0F];
  }
  return signature;
}

std::string TEvidenceSignature::DeviceKey(const TEvidence &evidence) {
  // The "mac:" and "ip:" prefixes keep the two kinds of key from colliding. A hardware address is
  // used only when it normalizes to something; the IP address is used as sent.
  if (auto mac = evidence.SingleValue("mac_address")) {
    const std::string digits = TMacVendorRegistry::NormalizeMac(*mac);
    if (!digits.empty())
      return "mac:" + digits;
  }
  if (auto ip = evidence.SingleValue("ip_address"))
    return "ip:" + *ip;
  return "";
}
