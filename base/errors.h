#pragma once
// The error types shared by the instrument library interface and the server.
// Every failure the browser can see is one of these (or a std::exception from
// a library), turned into a reply at exactly one boundary: the HTTP layer.
// Each type carries its kind; only describeError puts "Kind: " before the
// text. A throw marked "// fixed text" carries a text the system's documents
// quote: keep it byte-exact.
#include <stdexcept>
#include <string>

namespace chronode {

// Base of the system's own errors.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The kind an error reply names before the text.
  virtual const char* kind() const noexcept { return "Error"; }
};

// An operation looked up by name does not exist. Carries no message of its own;
// the operation name is kept for the error page.
class FunctionNotFound : public Error {
 public:
  explicit FunctionNotFound(std::string operation = {}) : Error(""), operation_(std::move(operation)) {}
  const char* kind() const noexcept override { return "FunctionNotFound"; }
  const std::string& operation() const { return operation_; }

 private:
  std::string operation_;
};

// The arguments of a call by name do not fit the operation (count, names, kinds).
class ArgumentError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "TypeError"; }
};

// The native instrument library could not be loaded.
class ImportError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "ImportError"; }
};

// A plain runtime failure with the library's or the registry's message text.
class RuntimeError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "RuntimeError"; }
};

// Name of the error's kind as the error page shows it ("RuntimeError", ...;
// "ValueError" for a JSON failure, "Exception" for any other exception).
std::string errorKind(const std::exception& e);

// "<kind>: <text>", the one place that writes the prefix; FunctionNotFound
// names the operation. An error whose kind is empty gives its text alone.
std::string describeError(const std::exception& e);

}  // namespace chronode
