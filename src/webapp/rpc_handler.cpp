#include "rpc_handler.h"

#include "cndb.h"
#include "http_util.h"
#include "instrument_thread.h"
#include "json_reader.h"
#include "json_writer.h"
#include "numeric_array.h"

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

RPCHandler::~RPCHandler() { releaseValue(params); }

void RPCHandler::prepare(Request& req) {
  matches_ = std::move(req.matches);
  acceptsBinary_ = req.header("Accept").find("application/octet-stream") != std::string::npos;
  const std::string* contentType = req.headers.find("Content-Type");
  if (req.method == "POST" && contentType && !isJsonContentType(*contentType))
    logger_.warning("No rpc formatting received!");
  checkRpcRequest(req.method, contentType);
  RpcCall call = parseRpcEnvelope(req.body);
  methodName = std::move(call.method);
  params = std::move(call.params);
  if (logger_.enabled(cnlog::DEBUG)) {
    logger_.debug(req.body);
    logger_.debug("Method name: " + methodName + " Parameters: " + firstCharacters(valueText(params), 30));
  }
  // Decoded: the text is not kept through the call (a body at the limit
  // would otherwise be held twice while the instrument works).
  std::string().swap(req.body);
}

Value RPCHandler::call() {
  Value& list = params["args"];
  Args args(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  struct ReleaseArgs {
    Args& args;
    ~ReleaseArgs() {
      for (Value& arg : args) releaseValue(arg);
    }
  } release{args};
  return call(args, params["kwargs"]);
}

Reply RPCHandler::reply(Value& result) {
  if (repliesBinary() && acceptsBinary_) {
    if (auto body = binaryReply(result)) return Reply::binary(200, std::move(*body), "application/octet-stream");
  }
  Reply res;
  res.body = toJson(result);
  logResult(res.body);
  res.contentType = "application/json";
  return res;
}

Value RPCModuleHandler::call(const Args& args, const Value& kwargs) {
  return db_.runModuleFunction(methodName, args, kwargs);
}

Reply RPCModuleHandler::reply(Value& result) {
  // A created measurement whose reply cannot be sent (out of memory) would
  // hold its memory unseen: the caller never learns its id. It goes again,
  // in a turn of its own (this runs after the call's turn is over).
  std::string created;
  if (methodName == "createMeasurement" && result.is_array() && !result.empty() && result[0].is_string())
    created = result[0].get<std::string>();
  try {
    return RPCHandler::reply(result);
  } catch (...) {
    if (!created.empty()) {
      CNDB& db = db_;
      InstrumentThread::instance().submit([&db, created] { db.removeMeasurementById(created); });
    }
    throw;
  }
}

void RPCModuleHandler::logResult(const std::string& json) {
  if (logger_.enabled(cnlog::DEBUG)) logger_.debug("Result >>> " + json);
}

Value RPCChronodeHandler::call(const Args& args, const Value& kwargs) {
  return db_.runChronodeFunction(matches_.at(1), methodName, args, kwargs);
}

void RPCChronodeHandler::logResult(const std::string& json) {
  if (logger_.enabled(cnlog::DEBUG)) logger_.debug("Result of the >>> " + firstCharacters(json, 30));
}

Value RPCMeasurementHandler::call(const Args& args, const Value& kwargs) {
  const std::string& mId = matches_.at(2);
  if (logger_.enabled(cnlog::DEBUG)) {
    logger_.debug("Getting request for measurement with id '" + mId + "'");
    logger_.debug("Measurement recognised");
  }
  db_.checkMeasurementDevice(matches_.at(1), mId);
  return db_.runMeasurementFunction(mId, methodName, args, kwargs);
}

}  // namespace chronode
