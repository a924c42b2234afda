#include "swell_profile.h"
#include "swell_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One read-modify-write at a time within the process; a holder of
// SWELL_ProfileLock may still call the reading functions.
std::recursive_mutex gProfileMutex;

constexpr size_t kTempRandomLength = 6;

constexpr char kBom[] = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s)
{
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsBlankLine(std::string_view s) { return Trim(s).empty(); }

// "[name]" with optional blanks; anything after the first ']' is ignored.
bool SectionName(std::string_view line, std::string_view* name)
{
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '[') return false;
  size_t close = line.find(']', i + 1);
  if (close == std::string_view::npos) return false;
  *name = Trim(line.substr(i + 1, close - i - 1));
  return true;
}

// "key=value": the key is the trimmed text before the first '='.
bool KeyAndValue(std::string_view line, std::string_view* key, std::string_view* value)
{
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  std::string_view v = Trim(line.substr(eq + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  *value = v;
  return !key->empty();
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool StorableName(std::string_view s)
{
  return !s.empty() && !IsBlank(s.front()) && !IsBlank(s.back()) && !HasLineBreak(s);
}

// Whether section, key and value fit on the lines the reader takes apart.
bool Storable(const char* section, const char* key, const char* value)
{
  if (!section || !key || !value) return false;
  std::string_view sec(section), k(key);
  if (!StorableName(sec) || sec.find(']') != std::string_view::npos) return false;
  if (!StorableName(k) || k.find('=') != std::string_view::npos || k.front() == '[') return false;
  return !HasLineBreak(value);
}

bool UsablePath(const char* path) { return path && *path && path[std::strlen(path) - 1] != '/'; }

SWELL_ProfileResult Failure(SWELL_ProfileResult::Status status, int error = 0)
{
  SWELL_ProfileResult r;
  r.status = status;
  r.error = error;
  return r;
}

// Reads at most kProfileMaxFileSize bytes of a regular file. Devices and
// FIFOs are refused before they are opened, and the open cannot block.
SWELL_ProfileResult ReadBounded(const char* path, std::string* out)
{
  out->clear();
  struct stat st;
  if (stat(path, &st) != 0)
    return errno == ENOENT ? Failure(SWELL_ProfileResult::kMissing) : Failure(SWELL_ProfileResult::kReadFailed, errno);
  if (!S_ISREG(st.st_mode)) return Failure(SWELL_ProfileResult::kNotRegular);
  if (uint64_t(st.st_size) > kProfileMaxFileSize) return Failure(SWELL_ProfileResult::kTooLarge);
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return errno == ENOENT ? Failure(SWELL_ProfileResult::kMissing) : Failure(SWELL_ProfileResult::kReadFailed, errno);
  SWELL_ProfileResult result;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) // replaced since the stat
    result = Failure(SWELL_ProfileResult::kNotRegular);
  else
    out->reserve(std::min(size_t(st.st_size), kProfileMaxFileSize));
  char chunk[65536];
  while (result.Ok())
  {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      result = Failure(SWELL_ProfileResult::kReadFailed, errno);
    else if (n == 0)
      break;
    else if (out->size() + size_t(n) > kProfileMaxFileSize) // grew since the stat
      result = Failure(SWELL_ProfileResult::kTooLarge);
    else
      out->append(chunk, size_t(n));
  }
  close(fd);
  if (!result.Ok()) out->clear();
  return result;
}

bool WriteAll(int fd, const std::string& data)
{
  size_t done = 0;
  while (done < data.size())
  {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The file a path finally names, following symbolic links (relative ones from
// the link's folder). A loop is left for the system calls to report.
std::string ResolveLinks(const std::string& path)
{
  std::string p = path;
  for (int hop = 0; hop < 40; ++hop)
  {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size()) return p;
    std::string target(buf.data(), size_t(n));
    if (target[0] != '/')
    {
      size_t slash = p.rfind('/');
      target = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + target;
    }
    p = target;
  }
  return p;
}

void SyncFolderOf(const std::string& file)
{
  size_t slash = file.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0)
  {
    fsync(fd); // the rename survives a power cut; nothing to do when it fails
    close(fd);
  }
}

// "<path><kProfileTempInfix><pid>-<random part>": a name no other writer,
// and no user, makes by chance.
std::string TempName(const std::string& path)
{
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string name = path + kProfileTempInfix + std::to_string(getpid()) + "-";
  for (size_t i = 0; i < kTempRandomLength; ++i) name += kChars[rng() % (sizeof kChars - 1)];
  return name;
}

// Why a file may not be replaced for want of permission, or 0. Root may write
// anything: a file with no write permission at all still counts as read-only.
int ReadOnlyError(const std::string& path, const struct stat& st)
{
  if ((st.st_mode & 0222) == 0) return EACCES;
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 ? errno : 0;
}

// Writes the new contents beside the file and renames them into place, so
// the old file stays whole until the new one is complete.
SWELL_ProfileResult ReplaceFile(const std::string& path, const std::string& data)
{
  struct stat old;
  bool hadFile = false;
  if (lstat(path.c_str(), &old) == 0)
  {
    hadFile = true;
    if (S_ISLNK(old.st_mode)) return Failure(SWELL_ProfileResult::kWriteFailed, ELOOP);
    if (!S_ISREG(old.st_mode)) return Failure(SWELL_ProfileResult::kNotRegular);
    if (int err = ReadOnlyError(path, old)) return Failure(SWELL_ProfileResult::kReadOnly, err);
  }
  else if (errno != ENOENT)
  {
    return Failure(SWELL_ProfileResult::kWriteFailed, errno);
  }

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
  {
    tmp = TempName(path);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); // honours the umask
    if (fd < 0 && errno != EEXIST) return Failure(SWELL_ProfileResult::kTempFailed, errno);
    // Held until the rename, so that no start takes the file for a dead writer's.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    {
      close(fd); // a start is removing it: take another name
      fd = -1;
    }
  }
  if (fd < 0) return Failure(SWELL_ProfileResult::kTempFailed, EEXIST);
  bool ok = true;
  if (hadFile)
  {
    if (old.st_uid != geteuid() || old.st_gid != getegid())
    {
      // Only root, or a member of the file's group, may keep the owner; otherwise the file becomes ours.
      bool kept = fchown(fd, old.st_uid, old.st_gid) == 0 || fchown(fd, geteuid(), old.st_gid) == 0;
      (void)kept;
    }
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  }
  ok = ok && WriteAll(fd, data) && fsync(fd) == 0;
  int err = ok ? 0 : errno;
  if (close(fd) != 0 && ok)
  {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0)
  {
    ok = false;
    err = errno;
  }
  if (!ok)
  {
    unlink(tmp.c_str());
    return Failure(SWELL_ProfileResult::kWriteFailed, err);
  }
  SyncFolderOf(path);
  return SWELL_ProfileResult();
}

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The writer's pid in a temporary file's name of the form TempName makes
// beside the file whose name is `file`, or 0 for any other name.
pid_t TempWriter(std::string_view entry, std::string_view file)
{
  const std::string_view infix(kProfileTempInfix);
  if (entry.substr(0, file.size()) != file || entry.substr(file.size(), infix.size()) != infix) return 0;
  std::string_view rest = entry.substr(file.size() + infix.size());
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || rest.size() - dash - 1 != kTempRandomLength) return 0;
  pid_t pid = 0;
  for (size_t i = 0; i < dash; ++i)
  {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    pid = pid * 10 + (rest[i] - '0');
  }
  for (char c : rest.substr(dash + 1))
    if (!IsAsciiAlnum(c)) return 0;
  return pid;
}

// A writer's file is stale once its writer has ended (by its pid) and no
// process holds the lock it keeps on the file while it writes: a pid seen
// from another pid namespace may be ended in ours only.
bool RemoveIfStale(const std::string& file, pid_t writer)
{
  if (writer <= 0 || writer == getpid() || kill(writer, 0) == 0 || errno != ESRCH) return false;
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool stale =
    fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK);
  const bool removed = stale && unlink(file.c_str()) == 0;
  close(fd);
  return removed;
}

} // namespace

SWELL_ProfileResult SWELL_ProfileDocument::Read(const char* path)
{
  mBlocks.assign(1, Block());
  mReadPath.clear();
  mReadText.clear();
  if (!UsablePath(path)) return Failure(SWELL_ProfileResult::kReadFailed, EINVAL);
  std::string text;
  SWELL_ProfileResult result = ReadBounded(path, &text);
  if (!result.Ok()) return result;

  size_t pos = 0;
  while (text.compare(pos, 3, kBom) == 0) // a mark added twice must not come back as a line
    pos += 3;
  while (pos < text.size())
  {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    std::string_view name;
    if (SectionName(line, &name))
    {
      Block b;
      b.mIsSection = true;
      b.mHeader = line;
      b.mName = name;
      mBlocks.push_back(std::move(b));
    }
    else
    {
      mBlocks.back().mLines.emplace_back(line);
    }
    pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  mReadPath = path;
  mReadText = std::move(text);
  return result;
}

bool SWELL_ProfileDocument::Find(const char* section, const char* key, std::string* value) const
{
  if (!section || !key) return false;
  for (const Block& b : mBlocks)
  {
    if (!b.mIsSection || !SWELL_EqualNoCase(b.mName, section)) continue;
    for (const std::string& l : b.mLines)
    {
      std::string_view k, v;
      if (KeyAndValue(l, &k, &v) && SWELL_EqualNoCase(k, key))
      {
        *value = v;
        return true;
      }
    }
  }
  return false;
}

int SWELL_ProfileDocument::GetInt(const char* section, const char* key, int def) const
{
  std::string v;
  if (!Find(section, key, &v) || v.empty()) return def;
  size_t i = 0;
  bool negative = false;
  if (v[0] == '+' || v[0] == '-')
  {
    negative = v[0] == '-';
    ++i;
  }
  if (i >= v.size() || v[i] < '0' || v[i] > '9') return def;
  uint32_t r = 0; // wraps: the low bits of the decimal value survive
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) r = r * 10u + uint32_t(v[i] - '0');
  if (negative) r = 0u - r;
  int result = int(r);
  if (result == 0 && v[0] != '0') return def;
  return result;
}

int SWELL_ProfileDocument::GetString(const char* section, const char* key, const char* def, char* buf,
                                     int bufSize) const
{
  if (!buf || bufSize <= 0) return 0;
  std::string v;
  if (!Find(section, key, &v)) v = def ? def : "";
  v.resize(std::strlen(v.c_str())); // a text ends at its first zero byte
  size_t n = std::min(v.size(), size_t(bufSize - 1));
  std::memcpy(buf, v.data(), n);
  buf[n] = '\0';
  return int(n);
}

bool SWELL_ProfileDocument::Set(const char* section, const char* key, const char* value)
{
  if (!Storable(section, key, value)) return false;
  std::string_view sec(section), k(key), v(value);
  std::string line(k);
  line.push_back('=');
  bool quote =
    !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) || (v.size() >= 2 && v.front() == '"' && v.back() == '"'));
  if (quote)
    line.append("\"").append(v).append("\"");
  else
    line.append(v);

  Block* firstSection = nullptr;
  for (Block& b : mBlocks)
  {
    if (!b.mIsSection || !SWELL_EqualNoCase(b.mName, sec)) continue;
    if (!firstSection) firstSection = &b;
    for (std::string& l : b.mLines)
    {
      std::string_view lk, lv;
      if (KeyAndValue(l, &lk, &lv) && SWELL_EqualNoCase(lk, k))
      {
        l = line;
        return true;
      }
    }
  }
  if (!firstSection)
  {
    Block b;
    b.mIsSection = true;
    // Appended piece by piece: GCC 12 at -O3 warns falsely on "[" + s + "]".
    b.mHeader += '[';
    b.mHeader += sec;
    b.mHeader += ']';
    b.mName = sec;
    mBlocks.push_back(std::move(b));
    firstSection = &mBlocks.back();
  }
  while (!firstSection->mLines.empty() && IsBlankLine(firstSection->mLines.back())) firstSection->mLines.pop_back();
  firstSection->mLines.push_back(line);
  return true;
}

std::string SWELL_ProfileDocument::Text() const
{
  std::string out;
  out.reserve(mReadText.size() + 1024);
  for (const Block& b : mBlocks)
  {
    size_t lines = b.mLines.size(); // trailing blank lines give way to the one empty line
    while (lines > 0 && IsBlankLine(b.mLines[lines - 1])) --lines;
    if (!b.mIsSection && lines == 0) continue;
    if (b.mIsSection) out.append(b.mHeader).push_back('\n');
    for (size_t i = 0; i < lines; ++i) out.append(b.mLines[i]).push_back('\n');
    out.push_back('\n');
  }
  return out;
}

SWELL_ProfileResult SWELL_ProfileDocument::Write(const char* path) const
{
  if (!UsablePath(path)) return Failure(SWELL_ProfileResult::kWriteFailed, EINVAL);
  std::string text = Text();
  if (text.size() > kProfileMaxFileSize) // it could never be read again
    return Failure(SWELL_ProfileResult::kTooLarge);
  if (mReadPath == path && text == mReadText) return SWELL_ProfileResult();
  return ReplaceFile(ResolveLinks(path), text);
}

SWELL_ProfileResult SWELL_CheckProfileWritable(const char* path)
{
  if (!UsablePath(path)) return SWELL_ProfileResult();
  const std::string target = ResolveLinks(path);
  struct stat st;
  if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return SWELL_ProfileResult();
  const int err = ReadOnlyError(target, st);
  return err ? Failure(SWELL_ProfileResult::kReadOnly, err) : SWELL_ProfileResult();
}

SWELL_ProfileLock::SWELL_ProfileLock(const char* path, std::chrono::milliseconds patience)
{
  gProfileMutex.lock();
  mHeld = true;
  if (!UsablePath(path)) return;
  const std::string lockPath = std::string(path) + ".lock";
  mFd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (mFd < 0)
  {
    const int err = errno;
    struct stat st;
    // Missing and not to be made: a folder we cannot write, where nothing will be replaced either.
    if (lstat(lockPath.c_str(), &st) == 0) mLockFileError = err;
    return;
  }
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  while (flock(mFd, LOCK_EX | LOCK_NB) != 0)
  {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) // a file system without locks
    {
      mLockFileError = errno;
      close(mFd);
      mFd = -1;
      return;
    }
    if (std::chrono::steady_clock::now() >= giveUp)
    {
      mHeld = false;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SWELL_ProfileLock::~SWELL_ProfileLock()
{
  if (mFd >= 0) close(mFd); // releases the lock
  gProfileMutex.unlock();
}

int SWELL_RemoveStaleProfileTemps(const char* path)
{
  if (!UsablePath(path)) return 0;
  std::string target = ResolveLinks(path);
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = readdir(d))
    removed += RemoveIfStale(dir + "/" + e->d_name, TempWriter(e->d_name, name)) ? 1 : 0;
  closedir(d);
  return removed;
}

int GetPrivateProfileInt(const char* section, const char* key, int def, const char* path)
{
  std::lock_guard<std::recursive_mutex> lock(gProfileMutex);
  SWELL_ProfileDocument doc;
  doc.Read(path);
  return doc.GetInt(section, key, def);
}

int GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf, int bufSize,
                            const char* path)
{
  if (!buf || bufSize <= 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(gProfileMutex);
  SWELL_ProfileDocument doc;
  doc.Read(path);
  return doc.GetString(section, key, def, buf, bufSize);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* path)
{
  if (!Storable(section, key, value) || !UsablePath(path)) return false;
  SWELL_ProfileLock lock(path);
  if (!lock.Held()) return false;
  SWELL_ProfileDocument doc;
  SWELL_ProfileResult read = doc.Read(path);
  if (!read.Ok() && read.status != SWELL_ProfileResult::kMissing)
    return false; // never replace a file we could not read
  return doc.Set(section, key, value) && doc.Write(path).Ok();
}
