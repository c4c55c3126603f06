#pragma once
// The upload of a configuration document: POST "/upload" with a multipart
// form (field "file", request argument "method") or a JSON body naming the
// action in its "method" member. The one action is "load_configuration".
#include <httplib.h>

#include <string>

#include "log.h"
#include "value.h"

namespace chronode {

class CNDB;

class UploadHandler {
 public:
  explicit UploadHandler(CNDB& db);

  // Failures throw (HttpError or the registry's error) for the route to answer.
  void handle(const httplib::Request& req, httplib::Response& res);

  Value json_rpc;
  std::string methodName;
  Value params;

 private:
  // Finds the action name: the JSON body's "method", else the request
  // argument "method"; 400 when there is none.
  void prepare(const httplib::Request& req);
  void loadConfiguration(const httplib::Request& req, httplib::Response& res);

  CNDB& db_;
  cnlog::Logger logger_;
};

// Applies a document text to the registry and returns the registry's answer:
// a record with "error", "status" and "message" members when it could not be
// applied. Runs on the instrument thread.
Value loadDocumentText(CNDB& db, const std::string& text);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(const std::string& bytes);

}  // namespace chronode
