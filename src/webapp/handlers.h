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

  // Finds the action and the document. A reply when nothing is to be
  // applied (400 without an action or a file, 200 for another action);
  // nothing when apply() is to run. Throws HttpError.
  std::optional<Reply> prepare(const Request& req);
  // Applies the document; runs in the instrument turn.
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
  std::string document_;
};

// Applies a document text to the registry and returns the registry's answer:
// a record with "error", "status" and "message" members when it could not be
// applied. Runs in the instrument turn.
Value loadDocumentText(CNDB& db, const std::string& text);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(const std::string& bytes);

}  // namespace chronode
