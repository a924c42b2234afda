#include "Tarnvel.h"

// Per frame: high-pass residual, band, low-pass, left before right; both
// inputs of a frame are read before its outputs are written (in place is fine).
void Tarnvel::ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames)
{
  double* inL = inputs[0];
  double* inR = inputs[1];
  double* outL = outputs[0];
  double* outR = outputs[1];
  for (int s = 0; s < nFrames; ++s)
  {
    const double xL = inL[s];
    const double rL = xL - mHPSpringL.Step(xL);
    const double xR = inR[s];
    const double rR = xR - mHPSpringR.Step(xR);
    const double bL = mBandSpringL.StepBand(rL);
    const double bR = mBandSpringR.StepBand(rR);
    outL[s] = mLPSpringL.Step(bL);
    outR[s] = mLPSpringR.Step(bR);
  }
}
