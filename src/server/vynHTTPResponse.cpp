/*
 * Each call on the handle is passed on to its exchange together with the handle's sequence number,
 * so the exchange can refuse calls for an answer that is no longer current. A handle with no
 * exchange makes every call return false or do nothing. Copies and the destructor keep the
 * exchange's count of live handles through Ref and Unref, which is how the answer ends by itself
 * when the last handle goes. HTTPReasonPhrase maps a status code to its usual phrase.
 */
#include "vynHTTPResponse.h"

namespace vyn {

// Takes one reference for ASeq; the destructor gives it back with Unref, so each live handle holds
// exactly one.
TvynHTTPResponse::TvynHTTPResponse(std::shared_ptr<TvynHTTPExchange> AExchange, uint64_t ASeq)
    : FExchange(std::move(AExchange)), FSeq(ASeq) {
  if (FExchange) FExchange->Ref(FSeq);
}

TvynHTTPResponse::TvynHTTPResponse(const TvynHTTPResponse& AOther) : FExchange(AOther.FExchange), FSeq(AOther.FSeq) {
  if (FExchange) FExchange->Ref(FSeq);
}

// No Ref here: the reference moves with the pointer, and the moved-from shared_ptr is left empty,
// so its destructor does not Unref it a second time.
TvynHTTPResponse::TvynHTTPResponse(TvynHTTPResponse&& AOther) noexcept
    : FExchange(std::move(AOther.FExchange)), FSeq(AOther.FSeq) {}

// AOther arrives already copied (with its own Ref) or moved; after the swap it holds this handle's
// old exchange and releases it when it goes out of scope. Self-assignment is therefore harmless.
TvynHTTPResponse& TvynHTTPResponse::operator=(TvynHTTPResponse AOther) noexcept {
  std::swap(FExchange, AOther.FExchange);
  std::swap(FSeq, AOther.FSeq);
  return *this;
}

// When this is the last handle, the Unref ends the answer, which is 200 with an empty body if
// nothing was written.
TvynHTTPResponse::~TvynHTTPResponse() {
  if (FExchange) FExchange->Unref(FSeq);
}

bool TvynHTTPResponse::SetStatus(int AStatus, std::string_view AReason) {
  // The && stops at a null exchange, so an empty handle returns false without calling anything.
  return FExchange && FExchange->SetStatus(FSeq, AStatus, AReason);
}
bool TvynHTTPResponse::SetHeader(std::string_view AName, std::string_view AValue) {
  return FExchange && FExchange->SetHeader(FSeq, AName, AValue, true);
}
bool TvynHTTPResponse::AddHeader(std::string_view AName, std::string_view AValue) {
  // The same exchange call as SetHeader, with AReplace false, so an existing field of the name
  // stays.
  return FExchange && FExchange->SetHeader(FSeq, AName, AValue, false);
}
bool TvynHTTPResponse::SetContentLength(uint64_t ALength) {
  return FExchange && FExchange->SetContentLength(FSeq, ALength);
}
bool TvynHTTPResponse::Write(std::string_view ABytes, bool AFlush) {
  return FExchange && FExchange->Write(FSeq, ABytes, AFlush);
}
bool TvynHTTPResponse::WriteShared(const std::shared_ptr<const std::string>& ABytes, bool AFlush) {
  return FExchange && FExchange->WriteShared(FSeq, ABytes, AFlush);
}
bool TvynHTTPResponse::Flush() { return FExchange && FExchange->Flush(FSeq); }
bool TvynHTTPResponse::End(std::string_view ABody) { return FExchange && FExchange->End(FSeq, ABody); }
bool TvynHTTPResponse::Send(int AStatus, std::string_view ABody, std::string_view AContentType) {
  // A refused status (head already sent, answer ended) stops here before any body is sent; the
  // Content-Type result is not checked, because End decides the return value.
  if (!SetStatus(AStatus)) return false;
  if (!AContentType.empty()) SetContentType(AContentType);
  return End(ABody);
}
bool TvynHTTPResponse::IsOpen() const { return FExchange && FExchange->IsOpen(FSeq); }
bool TvynHTTPResponse::HeadSent() const { return FExchange && FExchange->HeadSent(FSeq); }
// Counts the whole connection's queue, so no sequence number is passed.
size_t TvynHTTPResponse::QueuedBytes() const { return FExchange ? FExchange->QueuedBytes() : 0; }
void TvynHTTPResponse::SetOverflow(TvynOverflow APolicy) {
  if (FExchange) FExchange->SetOverflow(FSeq, APolicy);
}
void TvynHTTPResponse::OnClose(std::function<void()> ACallback) {
  if (FExchange) FExchange->OnClose(FSeq, std::move(ACallback));
}
void TvynHTTPResponse::OnDrain(std::function<void()> ACallback) {
  if (FExchange) FExchange->OnDrain(FSeq, std::move(ACallback));
}
void TvynHTTPResponse::Heartbeat(int64_t AIntervalMs, std::string ABytes) {
  if (FExchange) FExchange->Heartbeat(FSeq, AIntervalMs, std::move(ABytes));
}

std::string_view HTTPReasonPhrase(int AStatus) {
  switch (AStatus) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // Any code missing from the table, including valid ones such as 418, gets this phrase.
    default: return "Unknown";
  }
}

}  // namespace vyn
