#include "handlers.h"

#include "db/cndb.h"
#include "http_util.h"
#include "instrument_thread.h"

namespace chronode {

UploadHandler::UploadHandler(CNDB& db) : db_(db), logger_("upload") {}

void UploadHandler::prepare(const httplib::Request& req) {
  Value body = Value::parse(req.body, nullptr, false);
  if (!body.is_discarded() && body.is_object() && body.contains("method")) {
    json_rpc = body;
    // A name that is not a text is just another unknown action.
    methodName = valueText(body["method"]);
    if (body.contains("params")) params = body["params"];
    return;
  }
  // A multipart form keeps its plain fields (parts without a file name)
  // beside its files; a form field wins over the query string.
  for (auto [it, end] = req.files.equal_range("method"); it != end; ++it) {
    if (it->second.filename.empty()) {
      methodName = it->second.content;
      return;
    }
  }
  if (req.has_param("method")) {
    methodName = req.get_param_value("method");
    return;
  }
  throw HttpError(400, "Missing argument method");
}

void UploadHandler::handle(const httplib::Request& req, httplib::Response& res) {
  prepare(req);
  if (req.method != "POST") throw HttpError(405, "");
  if (methodName == "load_configuration") {
    loadConfiguration(req, res);
    return;
  }
  res.status = 200;
}

void UploadHandler::loadConfiguration(const httplib::Request& req, httplib::Response& res) {
  const httplib::MultipartFormData* file = nullptr;
  for (auto [it, end] = req.files.equal_range("file"); it != end; ++it) {
    if (!it->second.filename.empty()) {
      file = &it->second;
      break;
    }
  }
  if (!file) {
    logger_.error("File not provided");
    res.status = 400;
    res.set_content("File not provided", "text/plain; charset=UTF-8");
    return;
  }
  if (!isValidUtf8(file->content)) throw HttpError(500, "UnicodeDecodeError: the uploaded document is not UTF-8 text");
  const std::string& text = file->content;
  Value result = onInstrumentThread([&] { return loadDocumentText(db_, text); });
  if (result.is_object() && result.contains("error")) {
    Value message = result.contains("message") ? result["message"] : Value("");
    Value status = result.contains("status") ? result["status"] : Value(500);
    std::string messageText = valueText(message);
    logger_.error(messageText);
    res.status = status.is_number_integer() ? status.get<int>() : 500;
    res.set_content(messageText, "text/plain; charset=UTF-8");
    return;
  }
  res.status = 200;
}

Value loadDocumentText(CNDB& /*db*/, const std::string& /*text*/) {
  // Applying documents arrives with the registry's document operations
  // (loadFromString); until then the upload is answered as not available.
  return Value{{"error", true}, {"status", 501}, {"message", "Loading configuration documents is not available yet"}};
}

bool isValidUtf8(const std::string& bytes) {
  size_t i = 0, n = bytes.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(bytes[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace chronode
