#pragma once
// The three RPC scopes. Every RPC request is a POST whose JSON body names an
// operation and its arguments: {"method": name, "params": {"args": [...],
// "kwargs": {...}}}. The route picks the scope; the handler decodes the body
// on the I/O thread, makes the registry call in the instrument turn, and
// encodes the result as JSON text back on the I/O side.
#include <string>
#include <vector>

#include "http_message.h"
#include "log.h"
#include "rpc_envelope.h"
#include "value.h"

namespace chronode {

class CNDB;

class RPCHandler {
 public:
  explicit RPCHandler(CNDB& db);
  // Lets go of the arguments without the library's doubling (json_reader.h).
  virtual ~RPCHandler();

  // Checks the method and content type and decodes the body, which it
  // then lets go of (the route's captures are taken too); throws HttpError
  // (500 for a malformed request, 405 for another method).
  void prepare(Request& req);
  // The scope's registry call; runs in the instrument turn.
  Value call();
  // The reply for the call's result: its JSON text, or its numbers as they
  // are (a numeric array is taken out of result for that).
  virtual Reply reply(Value& result);

  // The operation name and the arguments record; empty until prepared.
  std::string methodName;
  Value params;

 protected:
  virtual Value call(const Args& args, const Value& kwargs) = 0;
  virtual void logResult(const std::string& /*json*/) {}
  // True for the scope whose numeric results may go out as raw numbers.
  virtual bool repliesBinary() const { return false; }

  CNDB& db_;
  cnlog::Logger logger_;
  std::vector<std::string> matches_;  // the route's captures
  bool acceptsBinary_ = false;        // "Accept: application/octet-stream"
};

// POST "/rpc/": the registry's own operations, then the library's functions.
class RPCModuleHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;
  // A measurement created by the call goes again when its reply fails.
  Reply reply(Value& result) override;

 protected:
  Value call(const Args& args, const Value& kwargs) override;
  void logResult(const std::string& json) override;
};

// POST "/rpc/<device id>": an operation of one device entry.
class RPCChronodeHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;

 protected:
  Value call(const Args& args, const Value& kwargs) override;
  void logResult(const std::string& json) override;
};

// POST "/rpc/<device id>/<measurement id>": an operation of one measurement
// entry, found by its own id; it must belong to the device named.
class RPCMeasurementHandler : public RPCHandler {
 public:
  using RPCHandler::RPCHandler;

 protected:
  Value call(const Args& args, const Value& kwargs) override;
  // With "Accept: application/octet-stream", a numeric array result is
  // answered as raw little-endian numbers behind a small header (README).
  bool repliesBinary() const override { return true; }
};

}  // namespace chronode
