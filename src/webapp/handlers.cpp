/*
 * Takes an uploaded configuration document or bundle from request to reply. prepare() must come
 * first: it finds the action, checks the file and leaves either a stored bundle's path or a parsed
 * document in the handler. When it returns no reply, apply() hands that to the CNDB object, and
 * reply() turns the outcome into a status and text. The steps share their results through members
 * that are not reset, so each request needs its own handler.
 */
#include "handlers.h"

#include "bundle_transfer.h"
#include "cndb.h"
#include "document_reader.h"
#include "form_data.h"
#include "http_util.h"
#include "json_reader.h"

namespace chronode {

UploadHandler::UploadHandler(CNDB& db) : db_(db), logger_("upload") {}

namespace {

// With file set, matches only a part that has a filename, otherwise only one without. The pointer
// is into parts and lasts no longer than that vector's contents.
const FormPart* firstPart(const std::vector<FormPart>& parts, const std::string& name, bool file) {
  for (const auto& part : parts)
    if (part.name == name && part.filename.empty() != file) return &part;
  return nullptr;
}

void refuseDeepDocument(const std::string& text) {
  if (jsonNestingDepth(text) > kJsonNestingLimit)
    throw HttpError(400, "The document nests deeper than " + std::to_string(kJsonNestingLimit) + " levels");
}

}  // namespace

// Tries a JSON body's method first, then a form field, a urlencoded body and the query string; the
// first one found wins. A multipart body is not tried as JSON.
void UploadHandler::findAction(const Request& req, const std::vector<FormPart>& parts) {
  std::string contentType = req.header("Content-Type");
  if (!multipartBoundary(contentType)) {
    // Depth is checked on the raw text before it is parsed. A body that then fails to parse is no
    // error here, as the action may still be in the query string.
    refuseDeepDocument(req.body);
    std::optional<Value> parsed;
    try {
      parsed = parseJsonLimited(req.body);
    } catch (const JsonTextError&) {
    }
    if (parsed && parsed->is_object() && parsed->contains("method")) {
      Value& body = *parsed;
      json_rpc = std::move(body);
      // A name that is not a text is just another unknown action.
      methodName = valueText(json_rpc["method"]);
      if (json_rpc.contains("params")) params = json_rpc["params"];
      return;
    }
  }
  // A form field wins over the query string.
  if (const FormPart* field = firstPart(parts, "method", false)) {
    methodName = field->content;
    return;
  }
  if (startsWith(contentType, "application/x-www-form-urlencoded")) {
    if (auto value = formValue(req.body, "method")) {
      methodName = *value;
      return;
    }
  }
  if (auto value = formValue(req.query, "method")) {
    methodName = *value;
    return;
  }
  throw HttpError(400, "Missing argument method");
}

std::optional<Reply> UploadHandler::prepare(const Request& req) {
  if (req.method != "POST") throw HttpError(405, "");
  std::vector<FormPart> parts;
  if (auto boundary = multipartBoundary(req.header("Content-Type"))) parts = parseMultipart(req.body, *boundary);
  findAction(req, parts);
  if (methodName != "load_configuration" && methodName != "open_bundle")
    throw HttpError(400, "Unknown action '" + methodName + "': the actions are load_configuration and open_bundle");
  const FormPart* file = firstPart(parts, "file", true);
  if (!file) {
    logger_.error("File not provided");
    return Reply::text(400, "File not provided");
  }
  if (methodName == "open_bundle") {
    bundlePath_ = storeUploadedBundle(file->content);
    return std::nullopt;
  }
  // Size comes first, so an oversized document is neither scanned nor parsed. The shift by 20
  // turns bytes into MiB for the message.
  if (file->content.size() > DOCUMENT_SIZE_LIMIT)
    return Reply::text(
        413, "The uploaded document is larger than the limit of " + std::to_string(DOCUMENT_SIZE_LIMIT >> 20) + " MiB");
  if (!isValidUtf8(file->content))
    throw HttpError(500, "UnicodeDecodeError", "the uploaded document is not UTF-8 text");
  refuseDeepDocument(file->content);
  document_ = db_.readLoadedDocument(file->content);
  return std::nullopt;
}

// A non-empty bundlePath_ is what marks an open_bundle request; otherwise the parsed document is
// loaded.
Value UploadHandler::apply() {
  if (!bundlePath_.empty()) {
    // The upload's file goes; the folder the bundle opened into stays with
    // the devices that replay from it.
    try {
      db_.openBundle(bundlePath_);
    } catch (...) {
      removeBundleFolder(bundlePath_);
      throw;
    }
    removeBundleFolder(bundlePath_);
    return Value::object();
  }
  Value result = db_.loadDocument(document_);
  if (!result.contains("error")) return result;
  // The registry's refusal {"error": {"message", "status"}}, flattened for the reply.
  const Value& refusal = result["error"];
  return Value{{"error", true}, {"status", refusal.value("status", 500)}, {"message", refusal.value("message", "")}};
}

Reply UploadHandler::reply(const Value& result) {
  if (result.is_object() && result.contains("error")) {
    Value message = result.contains("message") ? result["message"] : Value("");
    Value status = result.contains("status") ? result["status"] : Value(500);
    std::string messageText = valueText(message);
    logger_.error(messageText);
    // A status that is missing or not an integer is sent as 500.
    return Reply::text(status.is_number_integer() ? status.get<int>() : 500, messageText);
  }
  return Reply{};
}

// Takes the payload bits of the lead byte, then shifts in six more from each continuation byte. E2
// 82 AC starts with cp 2, becomes 0x82, then 0x20AC, and is accepted. ED A0 80 gives 0xD800, a
// surrogate, and is refused. An empty string is valid.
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
      // A continuation byte with no lead byte before it, such as 0x80, ends up here.
      return false;
    }
    // The sequence is cut off by the end of the text; this also keeps the reads below in bounds.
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
