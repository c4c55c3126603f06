#include "http_util.h"

#include <nlohmann/json.hpp>

#include "errors.h"

namespace chronode {

namespace {
const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}
}  // namespace

std::string statusLine(int status) { return std::to_string(status) + ": " + reasonPhrase(status); }

void writeError(httplib::Response& res, int status, const std::string& detail) {
  res.status = status;
  std::string body = statusLine(status);
  if (!detail.empty()) body += "\n\n" + detail;
  res.set_content(body, "text/plain; charset=UTF-8");
}

std::string describeFailure(const std::exception& e) {
  if (auto* notFound = dynamic_cast<const FunctionNotFound*>(&e)) return "FunctionNotFound: " + notFound->operation();
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return std::string("ValueError: ") + e.what();
  return errorKind(e) + ": " + e.what();
}

std::string answerCurrentException(httplib::Response& res) {
  try {
    throw;
  } catch (const HttpError& e) {
    writeError(res, e.status(), e.what());
    return e.what();
  } catch (const std::exception& e) {
    std::string text = describeFailure(e);
    writeError(res, 500, text);
    return text;
  } catch (...) {
    writeError(res, 500, "Exception: unknown failure");
    return "Exception: unknown failure";
  }
}

std::string describeClientError(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection: return "could not connect (nothing listens there)";
    case httplib::Error::ConnectionTimeout: return "the connection timed out";
    case httplib::Error::Read: return "no reply was read (the connection was closed or timed out)";
    case httplib::Error::Write: return "the request could not be written";
    case httplib::Error::BindIPAddress: return "could not bind the local address";
    default: return httplib::to_string(error);
  }
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace chronode
