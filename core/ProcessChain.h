#pragma once
// The per-frame chain of the effect (high-pass residual, band, low-pass) for
// both channels, and the processing paths that run it. Every path gives the
// same bits and leaves every section field as stepping the six sections one
// at a time would; they differ only in how many sections share a register.
// Audio thread, under the plug-in mutex, like the sections themselves.

#include "ResoSpring.h"

enum class ProcessPath
{
  kPlain, // the sections' own Step / StepBand, one call at a time
  kSse2, // both channels in the two lanes of one register
  kAvx2, // the band's four sections of both channels as a wavefront in two
  // registers of four lanes, the four resonators in a third
  kAvx512, // the same code with AVX-512's 32 registers, so nothing spills
};

inline constexpr ProcessPath kProcessPaths[] = {ProcessPath::kPlain, ProcessPath::kSse2, ProcessPath::kAvx2,
                                                ProcessPath::kAvx512};

// "plain", "sse2", "avx2", "avx512": the names TARNVEL_PROCESS_PATH takes.
const char* ProcessPathName(ProcessPath path);
// Built in, and this CPU runs it.
bool ProcessPathAvailable(ProcessPath path);
// Chosen once per process: the path TARNVEL_PROCESS_PATH names if it is
// available, otherwise the widest available one.
ProcessPath ActiveProcessPath();

// Sections of one channel's chain: index 0 the left, 1 the right channel.
struct ChainSections
{
  ResoSpring* hp[2];
  ResoSpring* band[2];
  ResoSpring* lp[2];
};

// Runs nFrames frames (none when nFrames <= 0) through the chain on the given
// path, which must be available. Both inputs of a frame are read before its
// outputs are written, so in-place buffers are fine.
void ProcessChain(ProcessPath path, const ChainSections& sections, const double* const inputs[2],
                  double* const outputs[2], int nFrames);

// The wide paths, each in a file of its own built for its instruction set.
void ProcessChainAvx2(const ChainSections& sections, const double* const inputs[2], double* const outputs[2],
                      int nFrames);
void ProcessChainAvx512(const ChainSections& sections, const double* const inputs[2], double* const outputs[2],
                        int nFrames);
