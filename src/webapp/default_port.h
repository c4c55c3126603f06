#pragma once
// The HTTP server's compiled-in port, on its own so that the settings file
// can name it without depending on the server.
namespace chronode {

constexpr int DEFAULT_PORT = 50120;

}  // namespace chronode
