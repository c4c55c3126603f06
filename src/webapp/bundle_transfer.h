#pragma once
// Bundles through the browser: a download of the arrangement as a bundle
// (POST /bundle) and a bundle uploaded to be opened (the upload route's
// action open_bundle). Both go through files in a folder made for them in
// the system's temporary folder.
#include <string>

#include "http_message.h"

namespace chronode {

class CNDB;

// Saves the arrangement as a bundle in a new temporary folder; its path.
// Runs in the instrument turn.
std::string saveDownloadBundle(CNDB& db);
// The bundle at that path as a download; the file and its folder are gone
// once it is open (the reply keeps it).
Reply bundleDownloadReply(const std::string& path);
// Writes uploaded bundle bytes into a new temporary folder; the file's path.
std::string storeUploadedBundle(const std::string& bytes);
// Removes what storeUploadedBundle or saveDownloadBundle left, with the
// folder of the path.
void removeBundleFolder(const std::string& path);

}  // namespace chronode
