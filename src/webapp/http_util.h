#pragma once
// Small pieces shared by the HTTP routes and handlers: the error that
// carries its own status, and the plain-text error replies.
#include <httplib.h>

#include <exception>
#include <string>

namespace chronode {

// A failure a handler answers itself with a given status and detail text.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// "404: Not Found" and the like.
std::string statusLine(int status);

// Sets status and a plain-text body "<status>: <reason>", followed by an
// empty line and the detail when one is given.
void writeError(httplib::Response& res, int status, const std::string& detail = "");

// The text an error reply shows for a failure: "<kind>: <message>"
// (FunctionNotFound names the operation).
std::string describeFailure(const std::exception& e);

// Answers the exception currently being handled (call from a catch block):
// HttpError with its own status, anything else with 500. Returns the
// description written, for the log.
std::string answerCurrentException(httplib::Response& res);

// Words for a failed client request ("could not connect", ...).
std::string describeClientError(httplib::Error error);

// True when the header value starts with the prefix.
bool startsWith(const std::string& text, const std::string& prefix);

}  // namespace chronode
