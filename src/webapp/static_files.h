#pragma once
// What the server hands out from its www folder: static files with their
// validators, downloads, and the index page rendered from its template.
// Shared by the server's routes only.
#include <filesystem>
#include <string>

#include "http_message.h"

namespace chronode {

// The whole file in out; false when it cannot be opened or read.
bool readWholeFile(const std::filesystem::path& path, std::string& out);

// GET or HEAD of a file below root, with its content type, Etag and
// Last-Modified, answered 304 when the request's validators still match.
// One byte range is answered with 206 and exactly those bytes; a range past
// the end with 416. The bytes are read from the file as they are sent; HEAD
// reads nothing. Throws HttpError: 403 outside root, not a regular file or
// unreadable, 404 missing.
Reply staticFileHandler(const std::filesystem::path& root, const std::string& relative, const Request& req);

// The whole file below root as an attachment, read as it is sent. Throws
// HttpError: 403 outside root, not a regular file (a FIFO, a device) or
// unreadable, 404 missing or a folder.
Reply downloadHandler(const std::filesystem::path& root, const std::string& relative);

// The index template, read for every request, with LOGGING_LEVEL, DEMO_MODE
// and OS_SYSTEM filled in and caching forbidden. Throws HttpError(500) when
// the template cannot be read.
Reply indexPageHandler(const std::filesystem::path& index, bool demoMode);

}  // namespace chronode
