// libFuzzer target of the HTTP framing alone: the input is the bytes a
// client sends on one connection, read as the request reader reads them
// (pipelined requests one after the other). Checked for every request:
// - reading a head in two pieces (what was read kept between them) gives
//   the verdict of reading it whole;
// - a complete request lies within the bytes, and the request written for
//   gSOAP (THttpFraming::ForSoap) is read by the framing as the same
//   request;
// - gSOAP reads that head as the framing does: it stops where the body
//   begins, expects the body's length, and unpacks nothing (no chunks, no
//   compression, no attachments). A disagreement is the finding (abort).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/HttpFraming.h"
#include "server/SoapService.h"
#include "soap/SoapContext.h"

namespace {

constexpr int MaxRequestsPerInput = 16;

void Require(bool condition) {
  if (!condition)
    std::abort();
}

// What gSOAP is handed: one request, then nothing.
struct TFeed {
  std::string_view Request;
  size_t Given = 0;
};
TFeed Feed;

size_t Receive(struct soap *, char *buffer, size_t length) {
  const size_t count = std::min(length, Feed.Request.size() - Feed.Given);
  std::memcpy(buffer, Feed.Request.data() + Feed.Given, count);
  Feed.Given += count;
  return count;
}

struct soap *Context() {
  static struct soap *soap = [] {
    struct soap *context = soap_new();
    ConfigureKelvaneContext(context);
    context->recv_maxlength = 4u << 20;
    context->frecv = Receive;
    return context;
  }();
  return soap;
}

void ExpectGsoapAgrees(std::string_view request) {
  // The service refuses a body that does not start as XML before gSOAP
  // looks at it.
  if (!TKelvaneService::StartsAsXml(THttpFraming::BodyOf(request)))
    return;
  struct soap *soap = Context();
  Feed = TFeed{request, 0};
  soap_begin(soap);
  if (soap_begin_recv(soap) == SOAP_OK)
    Require(TKelvaneService::ReadAsFramed(soap, request, Feed.Given));
  soap_destroy(soap);
  soap_end(soap);
}

void ExpectSameVerdictInPieces(std::string_view pending, const THttpFrame &whole) {
  size_t scanned = 0;
  const THttpFrame first = THttpFraming::Inspect(pending.substr(0, pending.size() / 2), &scanned);
  if (first.Status == THttpFrame::TStatus::Bad) {
    Require(whole.Status == THttpFrame::TStatus::Bad);
    return;
  }
  if (first.Status == THttpFrame::TStatus::Complete) {
    Require(whole.Status == THttpFrame::TStatus::Complete && whole.Length == first.Length);
    return;
  }
  const THttpFrame second = THttpFraming::Inspect(pending, &scanned);
  Require(second.Status == whole.Status && second.Length == whole.Length);
}

void ExpectSoapRequestReadAlike(std::string_view request, const THttpFrame &frame) {
  const std::string forSoap = THttpFraming::ForSoap(request, frame);
  const THttpFrame again = THttpFraming::Inspect(forSoap);
  Require(again.Status == THttpFrame::TStatus::Complete && again.Length == forSoap.size());
  Require(again.Method == frame.Method && again.Target == frame.Target && again.Close == frame.Close);
  Require(again.Authorization == frame.Authorization && again.SoapAction == frame.SoapAction && !again.Chunked);
  ExpectGsoapAgrees(forSoap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  size_t consumed = 0;
  for (int i = 0; i < MaxRequestsPerInput && consumed < bytes.size(); ++i) {
    const std::string_view pending = bytes.substr(consumed);
    const THttpFrame frame = THttpFraming::Inspect(pending);
    ExpectSameVerdictInPieces(pending, frame);
    if (frame.Status != THttpFrame::TStatus::Complete)
      break;
    Require(frame.Length > 0 && frame.Length <= pending.size() && frame.HeadLength <= frame.Length);
    if (frame.Method == "POST")
      ExpectSoapRequestReadAlike(pending.substr(0, frame.Length), frame);
    consumed += frame.Length;
  }
  return 0;
}
