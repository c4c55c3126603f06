#pragma once
// The three RPC scopes. Every RPC request is a POST whose JSON body names an
// operation and its arguments: {"method": name, "params": {"args": [...],
// "kwargs": {...}}}. The route picks the scope; the handler hands the call to
// the registry on the instrument thread and writes the result as JSON text.
#include <httplib.h>

#include <string>

#include "log.h"
#include "value.h"

namespace chronode {

class CNDB;

class RPCHandler {
 public:
  explicit RPCHandler(CNDB& db);
  virtual ~RPCHandler() = default;

  // Preparation, then the scope's call for POST; any other method is
  // refused with 405 once the preparation has passed. Failures throw
  // (HttpError or the registry's own error) for the route to answer.
  void handle(const httplib::Request& req, httplib::Response& res);

  // The decoded request, the operation name and the arguments record; empty
  // until the preparation has run.
  Value json_rpc;
  std::string methodName;
  Value params;

 protected:
  // Reads the Content-Type and decodes the body; 500 on a missing header, a
  // body that is not JSON, or a missing "method" or "params".
  void prepare(const httplib::Request& req);
  // The scope's registry call (run on the instrument thread by handle()).
  virtual Value call(const httplib::Request& req, const Args& args, const Value& kwargs) = 0;
  virtual void logResult(const std::string& /*json*/) {}

  CNDB& db_;
  cnlog::Logger logger_;
  bool formatted_ = false;
};

// POST "/rpc/": the registry's own operations, then the library's functions.
class RPCModuleHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;

 protected:
  Value call(const httplib::Request& req, const Args& args, const Value& kwargs) override;
  void logResult(const std::string& json) override;
};

// POST "/rpc/<device id>": an operation of one device entry.
class RPCChronodeHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;

 protected:
  Value call(const httplib::Request& req, const Args& args, const Value& kwargs) override;
  void logResult(const std::string& json) override;
};

// POST "/rpc/<device id>/<measurement id>": an operation of one measurement
// entry, found by its own id (the device segment is not used).
class RPCMeasurementHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;

 protected:
  Value call(const httplib::Request& req, const Args& args, const Value& kwargs) override;
};

}  // namespace chronode
