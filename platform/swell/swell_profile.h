#pragma once
// Profile (INI) files: "[section]" lines open sections, "key=value" lines hold
// settings. Sections and keys match without regard to ASCII case and in any
// order; the first match wins. Blanks around a value and one pair of double
// quotes enclosing it are not part of the value. A line ends at LF, CR LF or a
// lone CR; leading UTF-8 byte-order marks are skipped.
//
// Only regular files of at most 1 MiB are read: anything else (a device, a
// FIFO, a folder, a larger file) counts as a file that cannot be read, and is
// never replaced. Opening never blocks.
//
// Any thread; calls within one process are serialised, and every
// read-modify-write also holds a lock file beside the profile file
// ("<file>.lock"), so that processes do not lose each other's changes.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

constexpr size_t kProfileMaxFileSize = size_t(1) << 20;

// Application settings load, user-interface thread. The value's leading sign
// and digits as a decimal integer (wrapping modulo 2^32); `def` when the file,
// section or key is missing, the value is empty, or it reads as 0 without
// beginning with the digit 0.
int GetPrivateProfileInt(const char* section, const char* key, int def, const char* path);

// Application settings load, user-interface thread. Copies the value, or `def`
// when the file, section or key is missing, into `buf` cut to bufSize - 1
// characters and zero-terminated. Returns the number of characters copied.
int GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf, int bufSize,
                            const char* path);

// Application settings writer, user-interface thread. Stores the value,
// creating the file or section when missing and keeping every other line. The
// file is replaced whole (temporary file beside it, then rename), so a failed
// write leaves the previous file as it was; a symbolic link is followed and
// its target replaced in the target's folder. Values that the reader would
// alter are written in quotes; a file that would hold exactly what it holds
// is not written again. Returns false when nothing was stored: the file could
// not be read or replaced (a file without write permission is not replaced),
// another process kept the lock for seconds, or section, key or value cannot
// be stored on one line.
bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* path);

// What became of reading or writing a profile file as a whole; `error` holds
// the errno of a failed system call.
struct SWELL_ProfileResult
{
  enum Status
  {
    kOk,
    kMissing, // read: there is no file (an empty document)
    kNotRegular, // a device, FIFO, folder, ...: neither read nor replaced
    kTooLarge, // over kProfileMaxFileSize: neither read nor written
    kReadFailed,
    kReadOnly, // the file has no write permission for us: left as it is
    kTempFailed, // the temporary file beside the target could not be made
    kWriteFailed, // writing, syncing or renaming the temporary file failed
    kNoLock, // another process held the lock file for too long
  };
  Status status = kOk;
  int error = 0;
  bool Ok() const { return status == kOk; }
};

// A profile file held in memory, for callers that read or change many keys:
// one read, the same edits the profile functions above would make, one write.
// The text it writes is byte for byte what the equivalent sequence of
// WritePrivateProfileString calls leaves. Not shared between threads.
class SWELL_ProfileDocument
{
public:
  // Replaces the contents with the file's; empty when the result is not kOk.
  SWELL_ProfileResult Read(const char* path);
  // As GetPrivateProfileInt and GetPrivateProfileString, on the contents.
  int GetInt(const char* section, const char* key, int def) const;
  int GetString(const char* section, const char* key, const char* def, char* buf, int bufSize) const;
  // As WritePrivateProfileString, on the contents: false when section, key or
  // value cannot be stored on one line (the contents are then unchanged).
  bool Set(const char* section, const char* key, const char* value);
  // The file's text: every line ends in LF, an empty line after each section.
  std::string Text() const;
  // Replaces the file at path (or a symbolic link's target) with Text(),
  // atomically; the file keeps its permissions and, where allowed, its owner.
  // Nothing is written when the file, as Read found it, holds exactly that
  // text already.
  SWELL_ProfileResult Write(const char* path) const;

private:
  struct Block
  {
    bool mIsSection = false; // false only for the lines before the first section
    std::string mHeader;
    std::string mName;
    std::vector<std::string> mLines;
  };
  bool Find(const char* section, const char* key, std::string* value) const;
  std::vector<Block> mBlocks;
  // The file as read, so that an unchanged document is not written again.
  std::string mReadPath;
  std::string mReadText;
};

// Application settings load: kReadOnly when the regular file at path (or its
// link's target) is one a write would leave alone for want of permission,
// else kOk; for a file that needs no change, which Write does not try.
SWELL_ProfileResult SWELL_CheckProfileWritable(const char* path);

// Temporary files are named "<file><kProfileTempInfix><writer's pid>-<six
// random letters and digits>" beside the file they replace.
constexpr char kProfileTempInfix[] = ".swell-tmp-";

// How long a read-modify-write waits for another process's lock: far longer
// than a write of the largest file takes, short enough not to hang a start.
constexpr std::chrono::milliseconds kProfileLockPatience{5000};

// Holds the profile functions' lock, within the process and across processes,
// for a read-modify-write of the file at path through a SWELL_ProfileDocument.
// Waits at most `patience` for another process; Held() is false when it gave
// up (writes should then be left alone). Without a lock file it holds the
// in-process lock only: in a folder that cannot be written (nothing will be
// replaced there either) silently, and where the lock file is there but
// cannot be opened or locked (a folder, a symbolic link, another user's
// unreadable file, a file system without locks) with LockFileError() set.
class SWELL_ProfileLock
{
public:
  explicit SWELL_ProfileLock(const char* path, std::chrono::milliseconds patience = kProfileLockPatience);
  ~SWELL_ProfileLock();
  SWELL_ProfileLock(const SWELL_ProfileLock&) = delete;
  SWELL_ProfileLock& operator=(const SWELL_ProfileLock&) = delete;
  bool Held() const { return mHeld; }
  // The errno that kept the lock file from being used, or 0.
  int LockFileError() const { return mLockFileError; }

private:
  int mFd = -1;
  bool mHeld = false;
  int mLockFileError = 0;
};

// Application settings load, under SWELL_ProfileLock: removes the temporary
// files that writers killed before their rename left beside the file at path
// (or its link's target): names of the form above whose writer has ended and
// holds no lock on them. Other files are never touched. Returns how many it
// removed.
int SWELL_RemoveStaleProfileTemps(const char* path);
