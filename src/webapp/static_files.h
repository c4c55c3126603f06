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
// One byte range is answered with 206 and exactly those bytes, read from
// the file; a range past the end with 416. HEAD reads nothing.
// Throws HttpError: 403 outside root or not a file, 404 missing, 500 unreadable.
Reply staticFileHandler(const std::filesystem::path& root, const std::string& relative, const Request& req);

// The whole file below root as an attachment. Throws HttpError: 403 outside
// root, 404 for a folder, 500 when it is not a readable file.
Reply downloadHandler(const std::filesystem::path& root, const std::string& relative);

// The index template, read for every request, with LOGGING_LEVEL, DEMO_MODE
// and OS_SYSTEM filled in and caching forbidden. Throws HttpError(500) when
// the template cannot be read.
Reply indexPageHandler(const std::filesystem::path& index, bool demoMode);

}  // namespace chronode
