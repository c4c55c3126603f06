#pragma once
// The upload of a configuration document: POST "/upload" with a multipart
// form (field "file", request argument "method") or a JSON body naming the
// action in its "method" member. The one action is "load_configuration".
#include <optional>
#include <string>
#include <vector>

#include "form_data.h"
#include "http_message.h"
#include "log.h"
#include "value.h"

namespace chronode {

class CNDB;

class UploadHandler {
 public:
  explicit UploadHandler(CNDB& db);

  // Finds the action and reads the document: 405 for another method than
  // POST, 400 without an action or for another one. A reply when nothing is
  // to be applied (400 without a file, 413 for a document over the limit);
  // nothing when apply() is to run. Throws HttpError, and RuntimeError for a
  // text that is not a document. Slow for large bodies: runs off the I/O
  // thread and outside the instrument turn.
  std::optional<Reply> prepare(const Request& req);
  // Applies the document read; runs in the instrument turn. A record with
  // "error", "status" and "message" members when it could not be applied.
  Value apply();
  // The reply for apply()'s answer.
  Reply reply(const Value& result);

  Value json_rpc;
  std::string methodName;
  Value params;

 private:
  void findAction(const Request& req, const std::vector<FormPart>& parts);

  CNDB& db_;
  cnlog::Logger logger_;
  // open_bundle: the uploaded bundle, stored until apply() opens it.
  std::string bundlePath_;
  Value document_;
};

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(const std::string& bytes);

}  // namespace chronode
