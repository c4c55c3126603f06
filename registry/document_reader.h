#pragma once
// Reading a configuration document: JSON text or YAML, plain data only
// (maps, lists, texts, numbers, booleans, null), map keys in the order
// written. The browser stores documents; the server only ever reads them,
// from an upload or from a file, so everything here treats the text as
// untrusted: bounded size, bounded nesting, bounded alias expansion, and no
// tag that would construct anything but plain data.
#include <cstddef>
#include <string>

#include "errors.h"
#include "value.h"

namespace chronode {

// The largest document accepted, in bytes: the upload body limit of the
// upload route, the largest --config file, and the most a document may
// expand to through YAML aliases.
constexpr size_t DOCUMENT_SIZE_LIMIT = 16u << 20;
// The deepest nesting of maps and lists a document may have. A saved
// document nests about ten levels deep.
constexpr int DOCUMENT_DEPTH_LIMIT = 128;

// A text that is not a configuration document we can read; the message says why.
class DocumentError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// Parses the document text. JSON text is read as JSON (the NaN, Infinity and
// -Infinity tokens of our JSON writer are not JSON, so such a text is read
// as YAML, which knows them here); anything else as YAML under the core
// schema: quoted scalars stay texts, plain ones become null, booleans,
// integers or floats where they read as such. An empty text gives null.
// Throws DocumentError.
Value readDocument(const std::string& text);

// Reads the file whole and parses it with readDocument. Throws RuntimeError
// when the file cannot be read or is larger than DOCUMENT_SIZE_LIMIT, and
// DocumentError when its text is not a document.
Value readDocumentFile(const std::string& path);

}  // namespace chronode
