/*
 * Turns a raw RPC request into an RpcCall in two steps that share no state. RPCHandler::prepare
 * runs checkRpcRequest on the method and header first, then parseRpcEnvelope on the body. Each
 * refusal leaves as a thrown HttpError, so a returned call has passed every check here.
 */
#include "rpc_envelope.h"

#include "http_util.h"
#include "json_reader.h"

namespace chronode {

// A prefix match lets parameters through, as in "application/json; charset=utf-8".
bool isJsonContentType(std::string_view contentType) { return startsWith(contentType, "application/json"); }

void checkRpcRequest(std::string_view method, const std::string* contentType) {
  // Tested before the method, so a GET without the header gets 500, not 405; the dereference below
  // also relies on it.
  if (!contentType)
    throw HttpError(500, "KeyError",
                    "the request has no Content-Type header; an rpc request is a JSON body "
                    "sent with Content-Type application/json");
  if (method != "POST") throw HttpError(405, "");
  if (!isJsonContentType(*contentType))
    throw HttpError(500,
                    "No rpc formatting received: the request must be sent with Content-Type "
                    "application/json");
}

RpcCall parseRpcEnvelope(std::string_view body) {
  Value request;
  // Declared after request, so it is destroyed first, while request still exists, on return and on
  // every throw.
  ValueRelease release(request);  // what the call does not take, a padding list say
  try {
    // By the weights in the message below, {"method":"x","params":{"args":[1,2],"kwargs":{}}}
    // counts 38: nine items of four and two numbers.
    request = parseJsonLimited(body, kJsonNestingLimit, kRpcValueLimit);
  } catch (const JsonValueCountError&) {
    throw HttpError(413, "ValueError",
                    "the request body holds more than " + std::to_string(kRpcValueLimit) +
                        " values (a number, true, false or null counts one; a text, list, object or member name "
                        "four); no call sends that many");
  } catch (const JsonTextError& e) {
    throw HttpError(500, "ValueError", std::string("the request body is not valid JSON: ") + e.what());
  }
  if (!request.is_object()) throw HttpError(500, "ValueError", "the request body must be a JSON object");
  auto method = request.find("method");
  if (method == request.end()) throw HttpError(500, "KeyError", "the request has no \"method\"");
  if (!method->is_string()) throw HttpError(500, "TypeError", "\"method\" must be a text");
  auto params = request.find("params");
  if (params == request.end()) throw HttpError(500, "KeyError", "the request has no \"params\"");
  if (!params->is_object()) throw HttpError(500, "TypeError", "\"params\" must be an object");
  auto args = params->find("args");
  if (args == params->end()) throw HttpError(500, "KeyError", "the request's params have no \"args\"");
  auto kwargs = params->find("kwargs");
  if (kwargs == params->end()) throw HttpError(500, "KeyError", "the request's params have no \"kwargs\"");
  // Types are checked once both members are found, so a missing "kwargs" is reported ahead of a
  // mistyped "args".
  if (!args->is_array()) throw HttpError(500, "TypeError", "\"args\" must be a list");
  if (!kwargs->is_object()) throw HttpError(500, "TypeError", "\"kwargs\" must be an object");

  RpcCall call;
  call.method = method->get<std::string>();
  // Moved last, since args and kwargs point into it; other members of params travel along
  // unchecked.
  call.params = std::move(*params);
  return call;
}

}  // namespace chronode
