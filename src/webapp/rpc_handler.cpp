#include "rpc_handler.h"

#include "db/cndb.h"
#include "http_util.h"
#include "instrument_thread.h"
#include "json_writer.h"

namespace chronode {
namespace {

// The first n characters of a UTF-8 text: a cut by bytes could split one
// and leave a broken line in the log.
std::string firstCharacters(const std::string& text, size_t n) {
  size_t end = 0, count = 0;
  for (; end < text.size(); ++end) {
    bool continuation = (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
    if (!continuation && count++ == n) break;
  }
  return text.substr(0, end);
}

}  // namespace

RPCHandler::RPCHandler(CNDB& db) : db_(db), logger_("RPC") {}

void RPCHandler::prepare(const httplib::Request& req) {
  if (!req.has_header("Content-Type"))
    throw HttpError(500,
                    "KeyError: the request has no Content-Type header; an rpc request is a JSON body "
                    "sent with Content-Type application/json");
  if (!startsWith(req.get_header_value("Content-Type"), "application/json")) {
    logger_.warning("No rpc formatting received!");
    return;
  }
  try {
    json_rpc = Value::parse(req.body);
  } catch (const nlohmann::json::parse_error& e) {
    throw HttpError(500, std::string("ValueError: the request body is not valid JSON: ") + e.what());
  }
  if (!json_rpc.is_object()) throw HttpError(500, "ValueError: the request body must be a JSON object");
  if (!json_rpc.contains("method")) throw HttpError(500, "KeyError: the request has no \"method\"");
  if (!json_rpc["method"].is_string()) throw HttpError(500, "TypeError: \"method\" must be a text");
  if (!json_rpc.contains("params")) throw HttpError(500, "KeyError: the request has no \"params\"");
  methodName = json_rpc["method"].get<std::string>();
  params = json_rpc["params"];
  formatted_ = true;
  if (logger_.enabled(cnlog::DEBUG)) {
    logger_.debug(req.body);
    logger_.debug("Method name: " + methodName + " Parameters: " + firstCharacters(valueText(params), 30));
  }
}

void RPCHandler::handle(const httplib::Request& req, httplib::Response& res) {
  prepare(req);
  if (req.method != "POST") throw HttpError(405, "");
  if (!formatted_)
    throw HttpError(500,
                    "No rpc formatting received: the request must be sent with Content-Type "
                    "application/json");
  if (!params.is_object()) throw HttpError(500, "TypeError: \"params\" must be an object");
  if (!params.contains("args")) throw HttpError(500, "KeyError: the request's params have no \"args\"");
  if (!params.contains("kwargs")) throw HttpError(500, "KeyError: the request's params have no \"kwargs\"");
  const Value& argsValue = params["args"];
  const Value& kwargs = params["kwargs"];
  if (!argsValue.is_array()) throw HttpError(500, "TypeError: \"args\" must be a list");
  if (!kwargs.is_object()) throw HttpError(500, "TypeError: \"kwargs\" must be an object");
  Args args(argsValue.begin(), argsValue.end());

  Value result = onInstrumentThread([&] { return call(req, args, kwargs); });

  std::string text = toJson(result);
  logResult(text);
  res.set_content(std::move(text), "application/json");
}

Value RPCModuleHandler::call(const httplib::Request&, const Args& args, const Value& kwargs) {
  return db_.runModuleFunction(methodName, args, kwargs);
}

void RPCModuleHandler::logResult(const std::string& json) {
  if (logger_.enabled(cnlog::DEBUG)) logger_.debug("Result >>> " + json);
}

Value RPCChronodeHandler::call(const httplib::Request& req, const Args& args, const Value& kwargs) {
  return db_.runChronodeFunction(req.matches[1].str(), methodName, args, kwargs);
}

void RPCChronodeHandler::logResult(const std::string& json) {
  if (logger_.enabled(cnlog::DEBUG)) logger_.debug("Result of the >>> " + firstCharacters(json, 30));
}

Value RPCMeasurementHandler::call(const httplib::Request& req, const Args& args, const Value& kwargs) {
  std::string mId = req.matches[2].str();
  logger_.debug("Getting request for measurement with id '" + mId + "'");
  logger_.debug("Measurement recognised");
  return db_.runMeasurementFunction(mId, methodName, args, kwargs);
}

}  // namespace chronode
