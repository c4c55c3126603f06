#pragma once
// What the server hands out from its www folder: static files with their
// validators, downloads, and the index page rendered from its template.
// Shared by the server's routes only.
#include <httplib.h>

#include <filesystem>
#include <string>

namespace chronode {

// The whole file in out; false when it cannot be opened or read.
bool readWholeFile(const std::filesystem::path& path, std::string& out);

// GET or HEAD of a file below root, with its content type, Etag and
// Last-Modified, answered 304 when the request's validators still match.
// Throws HttpError: 403 outside root or not a file, 404 missing, 500 unreadable.
void staticFileHandler(const std::filesystem::path& root, const std::string& relative, const httplib::Request& req,
                       httplib::Response& res);

// The whole file below root as an attachment. Throws HttpError: 403 outside
// root, 500 when it is not a readable file.
void downloadHandler(const std::filesystem::path& root, const std::string& relative, httplib::Response& res);

// The index template, read for every request, with LOGGING_LEVEL, DEMO_MODE
// and OS_SYSTEM filled in and caching forbidden. Throws HttpError(500) when
// the template cannot be read.
void indexPageHandler(const std::filesystem::path& index, bool demoMode, httplib::Response& res);

}  // namespace chronode
