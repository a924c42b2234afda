#pragma once
// Error exception of the RTAS library and the result codes it hands ProTools.

#include <cstdint>
#include <exception>

#include "PlugInEntry.h"

class CDAEError : public std::exception
{
public:
  explicit CDAEError(int32_t error) : mError(error) {}
  int32_t GetError() const { return mError; }
  const char* what() const noexcept override { return "DAE error"; }

private:
  int32_t mError;
};
