#include "swell_profile.h"
#include "swell_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One read-modify-write at a time within the process.
std::mutex gProfileMutex;

bool IsBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s)
{
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

bool IsBlankLine(std::string_view s) { return Trim(s).empty(); }


// "[name]" with optional blanks; anything after the first ']' is ignored.
bool SectionName(std::string_view line, std::string_view* name)
{
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i]))
    ++i;
  if (i >= line.size() || line[i] != '[')
    return false;
  size_t close = line.find(']', i + 1);
  if (close == std::string_view::npos)
    return false;
  *name = Trim(line.substr(i + 1, close - i - 1));
  return true;
}

// "key=value": the key is the trimmed text before the first '='.
bool KeyAndValue(std::string_view line, std::string_view* key, std::string_view* value)
{
  size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    return false;
  *key = Trim(line.substr(0, eq));
  std::string_view v = Trim(line.substr(eq + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
    v = v.substr(1, v.size() - 2);
  *value = v;
  return !key->empty();
}

struct Block
{
  bool mIsSection = false; // false only for the lines before the first section
  std::string mHeader;
  std::string mName;
  std::vector<std::string> mLines;
};

std::vector<Block> Parse(const std::string& text)
{
  std::vector<Block> blocks(1);
  size_t pos = 0;
  while (pos < text.size())
  {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    while (!line.empty() && line.back() == '\r') // CR LF and stray CRs
      line.remove_suffix(1);
    std::string_view name;
    if (SectionName(line, &name))
    {
      Block b;
      b.mIsSection = true;
      b.mHeader = line;
      b.mName = name;
      blocks.push_back(std::move(b));
    }
    else
    {
      blocks.back().mLines.emplace_back(line);
    }
    pos = end + 1;
  }
  return blocks;
}

void DropTrailingBlankLines(Block& b)
{
  while (!b.mLines.empty() && IsBlankLine(b.mLines.back()))
    b.mLines.pop_back();
}

// Every line ends in a line feed; an empty line follows each section.
std::string Serialise(std::vector<Block>& blocks)
{
  std::string out;
  for (Block& b : blocks)
  {
    DropTrailingBlankLines(b);
    if (!b.mIsSection && b.mLines.empty())
      continue;
    if (b.mIsSection)
      out.append(b.mHeader).push_back('\n');
    for (const std::string& l : b.mLines)
      out.append(l).push_back('\n');
    out.push_back('\n');
  }
  return out;
}

// 0 on success, else the errno of the failure (ENOENT: no file).
int ReadWholeFile(const char* path, std::string* out)
{
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  out->clear();
  char chunk[65536];
  for (;;)
  {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
    {
      int err = errno;
      close(fd);
      return err;
    }
    if (n == 0)
      break;
    out->append(chunk, size_t(n));
  }
  close(fd);
  return 0;
}

bool WriteAll(int fd, const std::string& data)
{
  size_t done = 0;
  while (done < data.size())
  {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  return true;
}

// Writes the new contents beside the file and renames them into place, so
// the old file stays whole until the new one is complete.
bool ReplaceFile(const char* path, const std::string& data)
{
  struct stat old;
  bool hadFile = stat(path, &old) == 0;
  static unsigned sCounter = 0;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
  {
    tmp = std::string(path) + ".tmp." + std::to_string(getpid()) + "." + std::to_string(sCounter++);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); // honours the umask
    if (fd < 0 && errno != EEXIST)
      return false;
  }
  if (fd < 0)
    return false;
  bool ok = true;
  if (hadFile)
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && WriteAll(fd, data) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(tmp.c_str(), path) == 0;
  if (!ok)
    unlink(tmp.c_str());
  return ok;
}

bool FindValue(const char* section, const char* key, const char* path, std::string* value)
{
  if (!section || !key || !path)
    return false;
  std::string text;
  if (ReadWholeFile(path, &text) != 0)
    return false;
  for (const Block& b : Parse(text))
  {
    if (!b.mIsSection || !SWELL_EqualNoCase(b.mName, section))
      continue;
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

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool StorableName(std::string_view s)
{
  return !s.empty() && !IsBlank(s.front()) && !IsBlank(s.back()) && !HasLineBreak(s);
}

} // namespace

int GetPrivateProfileInt(const char* section, const char* key, int def, const char* path)
{
  std::lock_guard<std::mutex> lock(gProfileMutex);
  std::string v;
  if (!FindValue(section, key, path, &v) || v.empty())
    return def;
  size_t i = 0;
  bool negative = false;
  if (v[0] == '+' || v[0] == '-')
  {
    negative = v[0] == '-';
    ++i;
  }
  if (i >= v.size() || v[i] < '0' || v[i] > '9')
    return def;
  uint32_t r = 0; // wraps: the low bits of the decimal value survive
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
    r = r * 10u + uint32_t(v[i] - '0');
  if (negative)
    r = 0u - r;
  int result = int(r);
  if (result == 0 && v[0] != '0')
    return def;
  return result;
}

int GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf,
                            int bufSize, const char* path)
{
  if (!buf || bufSize <= 0)
    return 0;
  std::lock_guard<std::mutex> lock(gProfileMutex);
  std::string v;
  if (!FindValue(section, key, path, &v))
    v = def ? def : "";
  v.resize(std::strlen(v.c_str())); // a text ends at its first zero byte
  size_t n = std::min(v.size(), size_t(bufSize - 1));
  std::memcpy(buf, v.data(), n);
  buf[n] = '\0';
  return int(n);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* path)
{
  if (!section || !key || !value || !path || !*path)
    return false;
  std::string_view sec(section), k(key), v(value);
  if (!StorableName(sec) || sec.find(']') != std::string_view::npos)
    return false;
  if (!StorableName(k) || k.find('=') != std::string_view::npos || k.front() == '[')
    return false;
  if (v.find('\n') != std::string_view::npos)
    return false;
  if (path[std::strlen(path) - 1] == '/')
    return false;

  std::string line(k);
  line.push_back('=');
  bool quote = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) ||
                              (v.size() >= 2 && v.front() == '"' && v.back() == '"'));
  if (quote)
    line.append("\"").append(v).append("\"");
  else
    line.append(v);

  std::lock_guard<std::mutex> lock(gProfileMutex);
  std::string text;
  int err = ReadWholeFile(path, &text);
  if (err != 0 && err != ENOENT)
    return false; // never replace a file we could not read
  std::vector<Block> blocks = Parse(text);

  Block* firstSection = nullptr;
  for (Block& b : blocks)
  {
    if (!b.mIsSection || !SWELL_EqualNoCase(b.mName, sec))
      continue;
    if (!firstSection)
      firstSection = &b;
    for (std::string& l : b.mLines)
    {
      std::string_view lk, lv;
      if (KeyAndValue(l, &lk, &lv) && SWELL_EqualNoCase(lk, k))
      {
        l = line;
        return ReplaceFile(path, Serialise(blocks));
      }
    }
  }
  if (!firstSection)
  {
    Block b;
    b.mIsSection = true;
    b.mHeader = "[" + std::string(sec) + "]";
    b.mName = sec;
    blocks.push_back(std::move(b));
    firstSection = &blocks.back();
  }
  DropTrailingBlankLines(*firstSection);
  firstSection->mLines.push_back(line);
  return ReplaceFile(path, Serialise(blocks));
}
