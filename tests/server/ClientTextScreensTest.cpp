// The hand-written scanners that stand between client text and the parser
// or the rules: banner prefixes, fingerprint fields and the XML screen.
#include <gtest/gtest.h>

#include "server/BannerText.h"
#include "server/HttpFraming.h"
#include "server/XmlScreen.h"

// WithoutSshPrefix is expected to drop "SSH-", a version and the dash after it, and return the
// rest. A version of 100000 digits is still dropped, so the version field has no length bound.
// Each "unchanged" input lacks one piece: there is nothing after "SSH-", the version is empty,
// there is no second dash, a space stands where the dash should be, the prefix is lower case, or
// the input is empty. Any of these returns the input as it was.
TEST(BannerText, PrefixesAndFields) {
  EXPECT_EQ(TBannerText::WithoutSshPrefix("SSH-2.0-OpenSSH_8.4"), "OpenSSH_8.4");
  EXPECT_EQ(TBannerText::WithoutSshPrefix("SSH-1.99-Cisco-1.25"), "Cisco-1.25");
  EXPECT_EQ(TBannerText::WithoutSshPrefix("SSH-" + std::string(100000, '9') + "-x"), "x");
  for (const std::string unchanged : {"SSH-", "SSH--x", "SSH-2.0", "SSH-2.0 x", "ssh-2.0-x", ""})
    EXPECT_EQ(TBannerText::WithoutSshPrefix(unchanged), unchanged);

  EXPECT_EQ(TBannerText::WithoutFtpCode("220 ProFTPD"), "ProFTPD");
  EXPECT_EQ(TBannerText::WithoutFtpCode("220-ProFTPD"), "ProFTPD");
  EXPECT_EQ(TBannerText::WithoutFtpCode("220ProFTPD"), "ProFTPD");
  EXPECT_EQ(TBannerText::WithoutFtpCode("221 bye"), "221 bye");

  // Fields sit inside parenthesised groups and are separated by "%". HexField only accepts a key
  // that directly follows "(" or "%", and that key must be followed by exactly the requested
  // number of hex digits.
  const std::string fingerprint = "SEQ(SP=1%GCD=1)T1(R=Y%DF=Y%T=40%S=O)WIN(W1=FAF0%W2=16A0)";
  // "T1(" does not match the key "T=". The only accepted "T=" is the one after "DF=Y%", which
  // gives "40".
  EXPECT_EQ(TBannerText::HexField(fingerprint, "T=", 2, true), "40");
  EXPECT_EQ(TBannerText::HexField(fingerprint, "W1=", 4, false), "FAF0");
  EXPECT_EQ(TBannerText::HexField("(T=ABC%)", "T=", 2, true), "");  // three digits: no field
  EXPECT_EQ(TBannerText::HexField("XT=40%", "T=", 2, true), "");    // not after ( or %
  // The optional pointer receives the offset of the key, not of the value. In "W1=12%T=80", the
  // six bytes "W1=12%" come before "T", so the offset is 6, while the value "80" starts at 8.
  size_t at = 0;
  EXPECT_EQ(TBannerText::HexField("W1=12%T=80", "T=", 2, false, &at), "80");
  EXPECT_EQ(at, 6u);
  // The only "T=" is at the very end, preceded by another 'T' and followed by no digits. This
  // checks a long run of near-matches.
  EXPECT_EQ(TBannerText::HexField(std::string(100000, 'T') + "=", "T=", 2, false), "");
}

namespace {

// The screen's verdict on a document fed in one block, and the same verdict
// when it is fed in blocks of other sizes (blocks may end anywhere: inside a
// name, a value, an entity or a run of text).
std::string Screen(const std::string &document) {
  // The reference verdict comes from one Feed call. Every split below must reproduce it, so the
  // screen has to carry all partial state across Feed calls.
  TXmlScreen whole;
  whole.Feed(document.data(), document.size());
  for (size_t block : {1, 2, 3, 7, 64}) {
    TXmlScreen pieces;
    // The last block is cut short by std::min, so a block size of 64 also covers the ragged tail.
    for (size_t at = 0; at < document.size(); at += block)
      pieces.Feed(document.data() + at, std::min(block, document.size() - at));
    EXPECT_EQ(whole.Problem(), pieces.Problem()) << "blocks of " << block << ": " << document.substr(0, 200);
  }
  // An empty string means no problem was found, which is what the passing documents expect.
  return whole.Problem();
}

}  // namespace

// The first document expects an HTTP head, including a bare '&' in the query, to pass ahead of the
// XML. It also expects the five predefined entities plus decimal and hex character references to
// pass. Comments and CDATA may hold stray tags and unknown entities. Names of 256 bytes and values
// of 1024 bytes are at the limit and pass. Ids and hrefs are expected to start over for each
// top-level Envelope.
TEST(XmlScreen, WellFormedDocumentsPass) {
  const std::string documents[] = {
      "POST /?a=1&b=2 HTTP/1.1\r\nHost: x\r\n\r\n<?xml version=\"1.0\"?><E:Envelope xmlns:E=\"u\"><a x='1' y=\"2\">"
      "t&lt;&gt;&amp;&quot;&apos;&#65;&#x4a;</a><b/><c id=\"1\"/><d href=\"#1\"/></E:Envelope>",
      "<Envelope><a><!-- <b> &nope; </c> --><![CDATA[ </a> &x; ]]></a><!----><!-- - - --></Envelope>",
      "<Envelope><a >x</a ><b\n/></Envelope>",
      "<?xml version=\"1.0\" encoding='UTF-8' ?><Envelope>\n<a\tx = '1'\n y=\"2\"/><?xml?></Envelope>",
      // names of the longest length, spaces around "="
      "<Envelope><" + std::string(256, 'n') + " x = \"1\" " + std::string(256, 'a') + "='2'>t</" +
          std::string(256, 'n') + "></Envelope>",
      // a value of exactly the longest length, then text of any length
      "<Envelope><a x=\"" + std::string(1024, 'v') + "\">" + std::string(5000, 't') + "</a></Envelope>",
      // two messages on one connection reuse their ids
      "<Envelope><a id=\"1\"/><b href=\"#1\"/></Envelope><Envelope><a id=\"1\"/><b href=\"#1\"/></Envelope>",
  };
  for (const std::string &document : documents)
    EXPECT_EQ(Screen(document), "") << document;
}

TEST(XmlScreen, BrokenDocumentsAreRefused) {
  // Each refusal message is compared exactly. Limits are tested on both sides: values of 1025
  // bytes and names of 257 bytes fail. A prefixed ref and an unprefixed ref count as the same
  // item, and "#1" names item "1". An id directly under Body passes, but one a level deeper does
  // not. The NUL case passes an explicit length of 55, so both embedded NULs and the end tag are
  // kept. The last case is refused even though its Envelope never closes.
  const std::pair<std::string, const char *> cases[] = {
      {"<Envelope><a>x</b></Envelope>", "End tag </b> does not match <a>"},
      {"<Envelope></a>", "End tag </a> does not match <Envelope>"},
      {"<Envelope><a>x&bogus;</a></Envelope>", "Unknown entity &bogus;"},
      {"<Envelope><a x=\"&#xZZ;\"/></Envelope>", "Unknown entity &#xZZ;"},
      {"<Envelope><a>&" + std::string(50, 'a') + ";</a></Envelope>", "An entity reference is too long"},
      {"<Envelope><a href=\"#1\"/><b href=\"#1\"/></Envelope>", "The item \"1\" is referred to more than once"},
      {"<Envelope><a SOAP-ENC:ref=\"x\"/><b ref=\"x\"/></Envelope>", "The item \"x\" is referred to more than once"},
      {"<Envelope><a id=\"1\"/><b id=\"1\"/></Envelope>", "The id \"1\" is given twice"},
      {"<Envelope><Body><a id=\"1\"/><b><c id=\"2\"/></b></Body></Envelope>",
       "The id \"2\" is not on an independent element"},
      {"<Envelope><a href=\"#&#49;\"/></Envelope>", "A reference or id holds an entity"},
      {"<Envelope><a x=\"" + std::string(2000, 'v') + "\"/></Envelope>", "An attribute value is too long"},
      {"<Envelope><a x=\"" + std::string(1025, 'v') + "\"/></Envelope>", "An attribute value is too long"},
      {"<Envelope><a x=\"" + std::string(1023, 'v') + "&amp;x\"/></Envelope>", "An attribute value is too long"},
      {"<Envelope>" + std::string(5000, 't') + "&zz;</Envelope>", "Unknown entity &zz;"},
      {"<Envelope><!-- x --><a>x</b></Envelope>", "End tag </b> does not match <a>"},
      {"<Envelope><" + std::string(257, 'n') + ">t</" + std::string(257, 'n') + "></Envelope>",
       "A tag or attribute name is too long"},
      {"<Envelope><a " + std::string(257, 'x') + "=\"1\"/></Envelope>", "A tag or attribute name is too long"},
      // tags the parser would read its own way
      {"<Envelope><a x=\"1\" id></a></Envelope>", "An attribute of <a> has no value"},
      {"<Envelope><a id/></Envelope>", "An attribute of <a> has no value"},
      {"<Envelope><a x y=\"1\"/></Envelope>", "An attribute of <a> has no value"},
      {"<Envelope><a x=\"1\"y=\"2\"/></Envelope>", "The tag <a> is malformed"},
      {"<Envelope><a x=\"1\"</a></Envelope>", "The tag <a> is malformed"},
      {"<Envelope><a<b>x</a></Envelope>", "The tag <a> is malformed"},
      {"<Envelope><a x=1/></Envelope>", "An attribute value of <a> is not quoted"},
      {"<Envelope><a></a x=\"1\"></Envelope>", "The tag </a> is malformed"},
      {"<Envelope><a / ></Envelope>", "The tag <a> is malformed"},
      {"<Envelope><a x\"=\"1\"/></Envelope>", "The tag <a> is malformed"},
      // gSOAP reads control characters as spaces: "id\1:type" was "id" to it
      {"<Envelope><a id\1:type=\"x\"/></Envelope>", "A control character (1) in the XML"},
      {std::string("<Envelope><a href=\"#t\0 1\"/><b href=\"#t\0 2\"/></Envelope>", 55),
       "A control character (0) in the XML"},
      {"<Envelope>text\x1f</Envelope>", "A control character (31) in the XML"},
      {"<Envelope><!-- \x02 --></Envelope>", "A control character (2) in the XML"},
      // gSOAP ends a comment at its first "--"
      {"<Envelope><!-- a -- <b x></Envelope>", "A comment holds \"--\""},
      {"<Envelope><!-- a --->", "A comment holds \"--\""},
      {"<Envelope><![CDATA[ a ]]b <x> ]]></Envelope>", "A CDATA section holds \"]]\""},
      {"<!DOCTYPE x [<!ENTITY e \"x\">]><Envelope/>", "A declaration <!DOCTYPE> in the XML"},
      // Found by fuzzing: gSOAP ends the declaration at its first "?>"
      {"<?xml version=\"1.0\" encoding='UTF-8\"?><Envelope><a id=\"1\"/><b id=\"1\"/></Envelope>",
       "The XML declaration <?xml> ends inside a quoted value"},
      {"<Envelope><!-x></Envelope>", "A declaration <!-x> in the XML"},
      {"<Envelope><E:Body><E:Body2></E:Body></E:Body2>", "End tag </E:Body> does not match <E:Body2>"},
      {"<Envelope><a a=\"1\" href=\"#" + std::string(20, 'x') + "\"/><b href=\"#" + std::string(20, 'x') + "\"/>",
       "The item \"xxxxxxxxxxxxxxxxxxxx\" is referred to more than once"},
  };
  for (const auto &[document, problem] : cases)
    EXPECT_EQ(Screen(document), problem) << document;

  // Envelope plus MaxDepth copies of <a> opens MaxDepth + 1 elements with no end tag, so the
  // refusal must come from depth alone.
  std::string deep = "<Envelope>";
  for (size_t i = 0; i < TXmlScreen::MaxDepth; ++i)
    deep += "<a>";
  EXPECT_EQ(Screen(deep), "The XML is nested too deeply");
}

TEST(HttpFraming, WhereARequestEnds) {
  using TStatus = THttpFrame::TStatus;
  // Length is only meaningful, and only checked, when Status is Complete.
  struct TCase {
    std::string Bytes;
    TStatus Status;
    size_t Length;
  };
  const std::string post = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
  // The HEAD case is 17 + 9 + 2 = 28 bytes with no body. The chunked case is 47 bytes of head,
  // then "3\r\nabc\r\n0\r\n\r\n" (13 bytes), giving 60. A lower-case header name is still read. An
  // oversized head is refused before it ends. The NUL case uses an explicit length of 46 so that
  // the NUL and the rest of the head survive.
  const TCase cases[] = {
      {"", TStatus::Incomplete, 0},
      {"POST / HTTP/1.1\r\nContent-Len", TStatus::Incomplete, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", TStatus::Incomplete, 0},
      {post, TStatus::Complete, post.size()},
      {post + post, TStatus::Complete, post.size()},  // pipelined: the first one
      {"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", TStatus::Complete, 28},
      {"POST / HTTP/1.1\r\ncontent-length: 99999999999999\r\n\r\n", TStatus::Bad, 0},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", TStatus::Bad, 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", TStatus::Complete, 60},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", TStatus::Incomplete, 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n", TStatus::Bad, 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n", TStatus::Bad, 0},
      {"POST / HTTP/1.1\r\n" + std::string(THttpFraming::MaxHeadBytes + 1, 'a'), TStatus::Bad, 0},
      {std::string("POST / HTTP/1.1\r\nX: a\0b\r\nContent-Length: 0\r\n\r\n", 46), TStatus::Bad, 0},
  };
  for (const auto &entry : cases) {
    const THttpFrame frame = THttpFraming::Inspect(entry.Bytes);
    EXPECT_EQ(frame.Status, entry.Status) << entry.Bytes.substr(0, 80);
    if (entry.Status == TStatus::Complete) {
      EXPECT_EQ(frame.Length, entry.Length) << entry.Bytes.substr(0, 80);
    }
  }
  const THttpFrame close = THttpFraming::Inspect("POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(close.Close);
  EXPECT_EQ(close.Method, "POST");
  EXPECT_FALSE(THttpFraming::Inspect("POST / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n").Close);
  EXPECT_TRUE(THttpFraming::Inspect("POST / HTTP/1.1\r\nConnection: TE, close\r\n\r\n").Close);
}

// Heads that a second reader (gSOAP) could read otherwise: refused, with
// the answer to give.
TEST(HttpFraming, HeadsReadableTwoWaysAreRefused) {
  const std::string line = "POST / HTTP/1.1\r\n";
  const std::string end = "Content-Length: 0\r\n\r\n";
  // Only a single, well-formed gzip Content-Encoding gets 415. Everything else gets 400: repeated
  // framing or identity headers (even when identical), bare CR or LF line ends, folded lines, a
  // space before the colon, a missing name or colon, DEL or control bytes, Transfer-Encoding other
  // than a lone chunked or alongside Content-Length, and malformed request lines or chunk lines.
  const std::pair<std::string, int> cases[] = {
      {line + "Content-Encoding: gzip\r\n" + end, 415},
      {line + "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n" + end, 400},
      {line + "Content-Encoding: gzip\r\nContent-Encoding: identity\r\n" + end, 400},
      {line + "X-Note: a\nContent-Encoding: gzip\r\n" + end, 400},
      {line + "X-Note: a\rContent-Encoding: gzip\r\n" + end, 400},
      {line + "X-Note: a\r\n Content-Encoding: gzip\r\n" + end, 400},
      {line + "X-Note: a\r\n\tmore\r\n" + end, 400},
      {line + "Content-Length : 0\r\n\r\n", 400},
      {line + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n", 400},
      {line + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {line + "Transfer-Encoding: chunked\r\n" + end, 400},
      {line + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
      {line + "Authorization: Basic YTpi\r\nAuthorization: Basic Yzpk\r\n" + end, 400},
      {line + "Connection: close\r\nConnection: keep-alive\r\n" + end, 400},
      {line + "X-Note\r\n" + end, 400},
      {line + ": a\r\n" + end, 400},
      {line + "X-Note: a\x7f\r\n" + end, 400},
      {line + "X-Note: a\x01\r\n" + end, 400},
      {"POST / HTTP/1.1\n" + end, 400},
      {"POST /  HTTP/1.1\r\n" + end, 400},
      {"POST / HTTP/2.0\r\n" + end, 400},
      {"X\r\n\r\n", 400},
      {"P(ST / HTTP/1.1\r\n" + end, 400},
      {line + "Transfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n", 400},
      {line + "Transfer-Encoding: chunked\r\n\r\n3;a=\x01\r\nabc\r\n0\r\n\r\n", 400},
      {line + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX: a\rb\r\n\r\n", 400},
  };
  // Refusal holds the status code to answer with. Problem is printed only to explain a failure.
  for (const auto &[bytes, answer] : cases) {
    const THttpFrame frame = THttpFraming::Inspect(bytes);
    EXPECT_EQ(frame.Status, THttpFrame::TStatus::Bad) << bytes;
    EXPECT_EQ(frame.Refusal, answer) << bytes << ": " << frame.Problem;
  }
  // A junk request line is refused before its head is complete.
  EXPECT_EQ(THttpFraming::Inspect("X\r\nHost: a").Status, THttpFrame::TStatus::Bad);
  // Many chunks: refused beyond the bound.
  std::string chunks = line + "Transfer-Encoding: chunked\r\n\r\n";
  // Using <= adds MaxChunks + 1 one-byte chunks before the final zero chunk, which is one more
  // than the bound allows.
  for (size_t i = 0; i <= THttpFraming::MaxChunks; ++i)
    chunks += "1\r\na\r\n";
  EXPECT_EQ(THttpFraming::Inspect(chunks + "0\r\n\r\n").Status, THttpFrame::TStatus::Bad);
}

// What gSOAP reads: a head written anew from what the framing read.
TEST(HttpFraming, TheParserGetsTheHeadAsRead) {
  // The body is chunked, with an extension and a trailer, and is followed by the first four bytes
  // of a next request. Those four bytes ("POST") must stay outside the frame.
  const std::string sent =
      "POST /api/classification HTTP/1.1\r\nHost: x\r\nX-Note: <!-- \r\nAuthorization: Basic YTpi\r\n"
      "SOAPAction: \"urn:KelvaneAction\"\r\nContent-Type: multipart/related; boundary=b\r\n"
      "Expect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\nPOST";
  const THttpFrame frame = THttpFraming::Inspect(sent);
  ASSERT_EQ(frame.Status, THttpFrame::TStatus::Complete) << frame.Problem;
  // The frame is expected to stop exactly before the trailing "POST", four bytes short of the
  // whole input.
  EXPECT_EQ(frame.Length, sent.size() - 4);
  const std::string forSoap = THttpFraming::ForSoap(std::string_view(sent).substr(0, frame.Length), frame);
  // The expected head keeps only the request line, Authorization and SOAPAction. Host,
  // Content-Type and Connection are replaced by fixed values. The chunks are joined as 3 + 2 = 5
  // bytes of body under a Content-Length of 5. X-Note, Expect, Transfer-Encoding, the extension
  // and the trailer are dropped.
  EXPECT_EQ(forSoap,
            "POST /api/classification HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "Content-Length: 5\r\nAuthorization: Basic YTpi\r\nSOAPAction: \"urn:KelvaneAction\"\r\n"
            "Connection: keep-alive\r\n\r\nabcde");
  EXPECT_EQ(THttpFraming::BodyOf(forSoap), "abcde");
  // The rewritten request must itself frame as complete, with its whole size as Length.
  const THttpFrame again = THttpFraming::Inspect(forSoap);
  EXPECT_EQ(again.Status, THttpFrame::TStatus::Complete);
  EXPECT_EQ(again.Length, forSoap.size());

  // A head read as it arrives, a byte at a time, with what was read kept:
  // the same verdict as in one piece.
  size_t scanned = 0;
  THttpFrame piecewise;
  // The loop only starts if a default THttpFrame reports Incomplete. It then grows the prefix one
  // byte at a time until a verdict is reached, passing the same scanned counter on each call.
  for (size_t size = 1; size <= sent.size() && piecewise.Status == THttpFrame::TStatus::Incomplete; ++size)
    piecewise = THttpFraming::Inspect(std::string_view(sent).substr(0, size), &scanned);
  EXPECT_EQ(piecewise.Status, THttpFrame::TStatus::Complete);
  EXPECT_EQ(piecewise.Length, frame.Length);
  // The counter tracks progress through one byte stream, so it is zeroed before a different input.
  scanned = 0;
  // A bare CR ends "X: a" before the CRLF. Fed a byte at a time, it must still be refused.
  const std::string bad = "POST / HTTP/1.1\r\nX: a\r\r\n\r\n";
  THttpFrame refused;
  for (size_t size = 1; size <= bad.size() && refused.Status == THttpFrame::TStatus::Incomplete; ++size)
    refused = THttpFraming::Inspect(std::string_view(bad).substr(0, size), &scanned);
  EXPECT_EQ(refused.Status, THttpFrame::TStatus::Bad);
}
