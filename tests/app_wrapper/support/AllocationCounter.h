#pragma once
// Counts the global operator new calls made on the calling thread while a
// CountAllocations object lives. For checking that real-time paths allocate
// nothing.

#include <cstddef>

class CountAllocations
{
public:
  CountAllocations();
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;

  size_t Count() const;
};
