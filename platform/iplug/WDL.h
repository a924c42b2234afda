#pragma once
// Small utility classes the effect code uses: a text holder and a recursive mutex.

#include <mutex>
#include <string>

class WDL_String
{
public:
  WDL_String(const char* s = "") { Set(s); }
  // Stores s; a length of 0 or less keeps the whole text.
  void Set(const char* s, int len = 0)
  {
    if (!s) s = "";
    mText = len > 0 ? std::string(s, strnlen(s, len)) : std::string(s);
  }
  const char* Get() const { return mText.c_str(); }
  int GetLength() const { return static_cast<int>(mText.size()); }

private:
  static size_t strnlen(const char* s, int n)
  {
    size_t i = 0;
    while (i < static_cast<size_t>(n) && s[i]) ++i;
    return i;
  }
  std::string mText;
};

// Recursive: a thread that holds it may lock it again.
class WDL_Mutex
{
public:
  void Enter() { mMutex.lock(); }
  // False when another thread holds it.
  bool TryEnter() { return mMutex.try_lock(); }
  void Leave() { mMutex.unlock(); }

private:
  std::recursive_mutex mMutex;
};

class WDL_MutexLock
{
public:
  explicit WDL_MutexLock(WDL_Mutex* m) : mMutex(m)
  {
    if (mMutex) mMutex->Enter();
  }
  ~WDL_MutexLock()
  {
    if (mMutex) mMutex->Leave();
  }
  WDL_MutexLock(const WDL_MutexLock&) = delete;
  WDL_MutexLock& operator=(const WDL_MutexLock&) = delete;

private:
  WDL_Mutex* mMutex;
};
