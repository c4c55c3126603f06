// libFuzzer target: configuration document texts (JSON and YAML) through the
// reader, and what it reads through the key filter a save applies. A
// DocumentError is the expected refusal; a crash, a sanitizer report, a
// leak or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cndb.h"
#include "document_reader.h"
#include "key_filter.h"
#include "log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cnlog::configure(cnlog::CRITICAL + 10);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  chronode::Value document;
  try {
    document = chronode::readDocument(text);
  } catch (const chronode::DocumentError&) {
    return 0;
  }
  // Whatever was read is plain data the save filter can walk.
  chronode::filterOutKeys(document, chronode::documentSaveFilter());
  return 0;
}
