// Errors raised by the platform layer and the program. ClassName() names the
// error in the start-up failure report, so each kind carries its own.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
};

// A fatal libjpeg error; the message is "JPEG error #N" with libjpeg's code.
class EJPEG : public Exception {
 public:
  explicit EJPEG(int code);
  int Code() const noexcept { return code_; }
  const char* ClassName() const noexcept override { return "EJPEG"; }

 private:
  int code_;
};

class EWriteError : public Exception {
 public:
  EWriteError() : Exception("Stream write error") {}
  const char* ClassName() const noexcept override { return "EWriteError"; }
};

class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EOutOfResources"; }
};

// A malformed form description.
class EReadError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EReadError"; }
};

class EClassNotFound : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EClassNotFound"; }
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EConvertError"; }
};
