#pragma once
// Small pieces shared by the HTTP routes and handlers: the error that
// carries its own status, the plain-text error replies, and header helpers.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "errors.h"
#include "http_message.h"

namespace chronode {

// A failure a handler answers itself with a given status and detail text.
// With a kind, the reply's detail is "<kind>: <text>" (describeError writes
// it); without one, the text alone.
class HttpError : public Error {
 public:
  HttpError(int status, const std::string& text) : Error(text), status_(status) {}
  HttpError(int status, std::string kind, const std::string& text)
      : Error(text), status_(status), kind_(std::move(kind)) {}
  int status() const { return status_; }
  const char* kind() const noexcept override { return kind_.c_str(); }

 private:
  int status_;
  std::string kind_;
};

// "404: Not Found" and the like.
std::string statusLine(int status);

// A plain-text reply "<status>: <reason>", followed by an empty line and
// the detail when one is given.
Reply errorReply(int status, const std::string& detail = "");

// Answers the exception currently being handled (call from a catch block):
// HttpError with its own status, anything else with 500.
Reply answerCurrentException();

// True when the text starts with the prefix.
bool startsWith(std::string_view text, std::string_view prefix);

// "%2C" becomes ","; with plusIsBlank (form values) "+" becomes " ".
// A "%" without two hex digits stays as written.
std::string percentDecode(std::string_view text, bool plusIsBlank = false);

// The query string's or form body's value of the name, decoded ("+" is a
// blank); nothing when the name is absent.
std::optional<std::string> formValue(std::string_view encoded, std::string_view name);

}  // namespace chronode
