#pragma once
// The server's routes as data: path pattern, methods, body limit and
// whether byte ranges are answered. The server binds a handler to each
// route kind; the first route whose pattern matches the whole decoded path
// serves the request.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "document_reader.h"

namespace chronode {

enum class RouteKind { Index, StaticFile, Download, RpcModule, RpcDevice, RpcMeasurement, Upload, Stream, Bundle };

// Body limits, in bytes. An RPC body is one call's arguments; an upload is
// one configuration document in a form, so the form's own lines come on top
// of the document limit and a document just above it gets the document's
// own refusal.
constexpr std::size_t kRpcBodyLimit = 8u << 20;
constexpr std::size_t kUploadFormOverhead = 64u << 10;
constexpr std::size_t kUploadBodyLimit = DOCUMENT_SIZE_LIMIT + kUploadFormOverhead;
// Every other route, and paths that match no route.
constexpr std::size_t kOtherBodyLimit = 64u << 10;

struct Route {
  RouteKind kind;
  // Literal text, "{id}" (one or more ASCII letters, digits and commas),
  // "{rest}" (anything, to the end of the path) and "(text)" (literal text
  // that is also captured).
  std::string pattern;
  std::vector<std::string> methods;  // the methods the route offers
  // The handler sees other methods too and refuses them itself (the RPC
  // routes and the upload prepare every request first).
  bool seesEveryMethod;
  bool ranges;  // answers Range requests in parts
  std::size_t bodyLimit;

  bool offers(std::string_view method) const;
};

// Matching order is table order.
const std::vector<Route>& routeTable();

// The first route that matches the whole path, with the captures in
// matches ([0] the whole path, then one per "{id}" or "{rest}"); nullptr
// when none does.
const Route* matchRoute(std::string_view path, std::vector<std::string>& matches);
// The same route, without the captures.
const Route* matchRoute(std::string_view path);

}  // namespace chronode
