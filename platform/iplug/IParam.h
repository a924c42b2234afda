#pragma once
// A plug-in parameter: its value lives in the parameter's own range; editors
// and hosts work with the normalised value in [0, 1] through the shape law
// value = min + n^shape * (max - min).
//
// Threads: the settings are fixed before the plug-in is shared; the value is
// written under the plug-in mutex but read from any thread without it (host
// compare, editor redraw), so it is a single atomic double. Relaxed order is
// enough: readers want one whole value, not an order with other data, and on
// the audio path it costs a plain load.

#include <atomic>
#include <string>

class IParam
{
public:
  enum EParamType
  {
    kTypeNone,
    kTypeBool,
    kTypeInt,
    kTypeEnum,
    kTypeDouble
  };

  void InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                  const char* label = "", const char* group = "", double shape = 1.0);
  // A shape of 0 is ignored.
  void SetShape(double shape);

  // Stores v limited to [min, max]; NaN fails both tests and is stored as is.
  void Set(double v);
  double Value() const { return mValue.load(std::memory_order_relaxed); }

  void SetNormalized(double normalizedValue);
  double GetNormalized() const { return GetNormalized(Value()); }
  double GetNormalized(double nonNormalizedValue) const;
  double GetNonNormalized(double normalizedValue) const;

  EParamType Type() const { return mType; }
  const char* GetNameForHost() const { return mName.c_str(); }
  const char* GetLabelForHost() const { return mLabel.c_str(); }
  const char* GetParamGroupForHost() const { return mGroup.c_str(); }
  double GetMin() const { return mMin; }
  double GetMax() const { return mMax; }
  double GetDefault() const { return mDefault; }
  double GetStep() const { return mStep; }
  double GetShape() const { return mShape; }
  // Decimals shown: how many the step needs (2 for 0.01, 1 for 0.1).
  int GetPrecision() const { return mDisplayPrecision; }
  // The value as the host shows it, with the step's decimals.
  std::string GetDisplayForHost() const;

private:
  EParamType mType = kTypeNone;
  std::string mName, mLabel, mGroup;
  std::atomic<double> mValue{0.0};
  static_assert(std::atomic<double>::is_always_lock_free);
  double mDefault = 0.0, mMin = 0.0, mMax = 1.0, mStep = 1.0, mShape = 1.0;
  int mDisplayPrecision = 0;
};
