#pragma once
// The RPC envelope, {"method": name, "params": {"args": [...], "kwargs":
// {...}}}, decoded and checked as a pure function of the request's content
// type and body, so every malformed case is testable without a server.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "value.h"

namespace chronode {

// The most values one request may hold (json_reader.h weighs them: a
// number, true, false or null counts one, a text, list, object or member
// name four). Real calls send a few hundred; a body at the size limit that
// is one long list of small numbers would decode to eight times its size.
constexpr std::size_t kRpcValueLimit = 1'000'000;

struct RpcCall {
  std::string method;
  Value params;  // holds "args" (a list) and "kwargs" (a map)
};

// True when the content type marks a JSON body (only its beginning,
// "application/json", is compared).
bool isJsonContentType(std::string_view contentType);

// Decodes a POST body sent with a JSON content type. Throws HttpError(500)
// naming what is wrong: not JSON, nested too deep, not an object, a missing
// or mistyped "method", "params", "args" or "kwargs"; HttpError(413) when
// it holds more values than kRpcValueLimit (nothing is decoded then).
RpcCall parseRpcEnvelope(std::string_view body);

// Why a request on an RPC route is not a call, decided from its method and
// content type alone (the body is not looked at): 500 without a
// Content-Type, 405 for another method than POST, 500 for a POST whose
// content type is not JSON. Nothing when the body is to be decoded.
// Throws HttpError.
void checkRpcRequest(std::string_view method, const std::string* contentType);

}  // namespace chronode
