/*
 * A preset slot: whether it holds state, its name and its bytes.
 */
#pragma once

#include "ByteChunk.h"

#include <string>

struct IPreset
{
  bool mInitialized = false;
  std::string mName = "empty";
  ByteChunk mChunk;
};
