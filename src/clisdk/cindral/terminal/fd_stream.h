#pragma once
// An input stream over a file descriptor that reads one byte per call and never ahead, so
// a prompt that turns the terminal's echo off reads exactly where the line reader stopped.
#include <istream>
#include <streambuf>

namespace tessel::clisdk::terminal {

class FdStreamBuf : public std::streambuf {
 public:
  explicit FdStreamBuf(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  // errno of the last failed read; 0 after end of input.
  int last_error() const { return last_error_; }

 protected:
  int_type underflow() override;

 private:
  int fd_;
  int last_error_ = 0;
  char ch_ = 0;
};

class FdInputStream : public std::istream {
 public:
  explicit FdInputStream(int fd) : std::istream(nullptr), buf_(fd) { rdbuf(&buf_); }
  int fd() const { return buf_.fd(); }

 private:
  FdStreamBuf buf_;
};

// Standard input as such a stream.
std::istream& Input();

}  // namespace tessel::clisdk::terminal
