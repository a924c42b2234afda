/*
 * Tests of the profile functions that read and write sectioned key=value text files, run against a
 * file in a fresh temporary folder for each test. The ProfileTest fixture wraps the read,
 * integer-read and write calls with fixed defaults and offers helpers to set or read the raw file.
 * The cases cover parsing rules, buffer limits, integer parsing, write layout, refused input,
 * permissions, symbolic links, files too large or not regular, the document object, lock files,
 * several writing processes and removal of leftover temporaries. Tests that fork rely on the
 * children ending with _exit, so that only the parent checks results.
 */
#include "swell_profile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "p<process>k<key>", appended piece by piece: GCC 12 at -O3 warns falsely on
// chains of string additions.
std::string KeyName(int process, int key)
{
  // KeyName(3, 12) grows "p", "p3", "p3k", then "p3k12"; each process and key pair gives a
  // distinct name, so no two writers in the multi-process test share a key.
  std::string name = "p";
  name += std::to_string(process);
  name += 'k';
  name += std::to_string(key);
  return name;
}

// Each test gets its own TempHome folder, so no file, lock or temporary carries over from one test
// to the next.
class ProfileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mTemp is a member, so it is already built when SetUp runs; mPath always names test.ini
    // inside that folder.
    mDir = mTemp.Path().string();
    mPath = mDir + "/test.ini";
  }

  void WriteFile(const std::string& text)
  {
    // Truncating replaces whatever an earlier case wrote, and binary mode passes CR, NUL and mark
    // bytes to the file exactly as given.
    std::ofstream f(mPath, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::string ReadFile()
  {
    // When the file cannot be opened the stream yields nothing, so the result is an empty string.
    std::ifstream f(mPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string Get(const char* section, const char* key, const char* def = "<def>", int size = 256)
  {
    // The buffer is pre-filled with '#' and turned into a string by c_str(), so the result stops
    // at the first zero byte the call writes.
    std::string buf(size_t(size), '#');
    GetPrivateProfileString(section, key, def, buf.data(), size, mPath.c_str());
    return buf.c_str();
  }
  int GetInt(const char* section, const char* key, int def = -99)
  {
    // The default -99 is not among the values the integer table expects to parse, so a returned
    // -99 always means "not parsed".
    return GetPrivateProfileInt(section, key, def, mPath.c_str());
  }
  bool Write(const char* section, const char* key, const char* value)
  {
    return WritePrivateProfileString(section, key, value, mPath.c_str());
  }
  // Everything in the folder but the file itself and its lock file.
  std::vector<std::string> OtherFiles()
  {
    // Used to check that a write leaves no temporary behind; the lock file is excluded because it
    // may stay after a write.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mDir))
      if (e.path() != mPath && e.path() != mPath + ".lock") names.push_back(e.path().filename());
    return names;
  }

  tarnvel::test::TempHome mTemp{"profile"};
  std::string mDir;
  std::string mPath;
};

TEST_F(ProfileTest, ReadsValuesWhateverTheLayout)
{
  // The file mixes blanks around names and values, CR LF and LF ends, a header with text after its
  // ']', a doubly quoted value, duplicate keys that differ only in case, a repeated section, a
  // header without ']' and a last line without a line end.
  WriteFile("junk before any section\n"
            "key=orphan\n"
            "[midi]\r\n"
            "outdev = Port B \r\n"
            "  [ Audio ]  trailing\r\n"
            "Plain=  \"  quoted keeps inner blanks  \"  \r\n"
            "twice=\"\"x\"\"\n"
            "empty=\n"
            "dup=first\n"
            "DUP=second\n"
            "[audio]\n"
            "dup=third\n"
            "later=from second section\n"
            "[broken\n"
            "nocrlf=last");
  struct Case
  {
    const char* section;
    const char* key;
    std::string expected;
  };
  // Read from the table: a section name is matched without regard to case or surrounding blanks;
  // the first of several equal keys wins, even across a repeated section; only the outer quote
  // pair is removed, so "\"\"x\"\"" gives "\"x\""; a header without ']' starts no section, so
  // nocrlf still belongs to audio.
  const Case cases[] = {
    {"midi", "outdev", "Port B"},  {"audio", "plain", "  quoted keeps inner blanks  "},
    {"audio", "twice", "\"x\""},   {"audio", "empty", ""},
    {"audio", "dup", "first"},     {"audio", "later", "from second section"},
    {"audio", "[broken", "<def>"}, // no '=' on that line
    {"audio", "nocrlf", "last"},   {"audio", "missing", "<def>"},
    {"nosuch", "dup", "<def>"},    {"", "key", "<def>"}, // lines before the first section belong to none
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // SCOPED_TRACE names the section and key in any failure from this case.
    EXPECT_EQ(Get(c.section, c.key), c.expected);
  }
}

TEST_F(ProfileTest, MissingFileGivesDefaults)
{
  // A null default reads as an empty string, and no read creates the file.
  EXPECT_EQ(Get("audio", "indev", "dflt"), "dflt");
  EXPECT_EQ(Get("audio", "indev", nullptr), "");
  EXPECT_EQ(GetInt("audio", "in1", 5), 5);
  EXPECT_FALSE(fs::exists(mPath));
}

TEST_F(ProfileTest, StringIsCutToTheBuffer)
{
  WriteFile("[s]\nk=abcdef\n");
  char buf[4] = {'x', 'x', 'x', 'x'};
  // With a 4-byte buffer, 3 characters fit before the terminator and 3 is returned; a size of 1
  // holds only the terminator and returns 0, and a size of 0 returns 0 as well.
  EXPECT_EQ(GetPrivateProfileString("s", "k", "", buf, 4, mPath.c_str()), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(GetPrivateProfileString("s", "k", "", buf, 1, mPath.c_str()), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(GetPrivateProfileString("s", "k", "", buf, 0, mPath.c_str()), 0);
}

TEST_F(ProfileTest, IntegersReadFromLeadingSignAndDigits)
{
  struct Case
  {
    const char* value;
    int expected;
  };
  // Blanks and quotes around the value are dropped, then a sign and digits are read up to the
  // first other character, so "7x" gives 7 and "0x10" gives 0. "-0" and "+0" give the default
  // while "0" gives 0. "4294967297" is 2^32 + 1 and gives 1, so the value wraps modulo 2^32.
  const Case cases[] = {
    {"42", 42},  {"+5", 5},   {"-3", -3},   {"  12  ", 12},    {"\"17\"", 17}, {"7x", 7},
    {"0", 0},    {"0x10", 0}, {"007", 7},   {"yes", -99},      {"", -99},      {"-", -99},
    {"-0", -99}, {"+0", -99}, {" -x", -99}, {"4294967297", 1}, {"-1", -1},     {"70000", 70000},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.value);
    // Each case rewrites the whole file, so no earlier value remains.
    WriteFile(std::string("[s]\nk=") + c.value + "\n");
    EXPECT_EQ(GetInt("s", "k"), c.expected);
  }
}

TEST_F(ProfileTest, WriteCreatesFileAndSectionsWithEmptyLineAfterEach)
{
  EXPECT_TRUE(Write("audio", "driver", "0"));
  EXPECT_TRUE(Write("midi", "indev", "off"));
  EXPECT_TRUE(Write("audio", "indev", "Card"));
  EXPECT_TRUE(Write("AUDIO", "Driver", "3"));
  // Sections appear in the order they are first written, and new keys go at the end of their
  // section. ("AUDIO", "Driver") matches the existing "driver" line regardless of case, keeps the
  // header as "[audio]" but takes the new key spelling, giving "Driver=3". An empty line follows
  // each section.
  EXPECT_EQ(ReadFile(), "[audio]\nDriver=3\nindev=Card\n\n[midi]\nindev=off\n\n");
  EXPECT_TRUE(OtherFiles().empty()); // no temporary left behind
}

TEST_F(ProfileTest, WriteKeepsUnknownLinesAndNormalisesLineEnds)
{
  WriteFile("; comment\r\n"
            "[other]\r\n"
            "x=1\r\n"
            "garbage line\r\n"
            "\r\n"
            "\r\n"
            "[audio]\r\n"
            "sr=48000\r\n"
            "custom = kept\r\n"
            "[audio]\r\n"
            "sr=dup");
  EXPECT_TRUE(Write("audio", "sr", "96000"));
  EXPECT_TRUE(Write("audio", "iovs", "256"));
  // Comment and unknown lines are kept, CR LF becomes LF, the two empty lines after "garbage line"
  // become one, only the first [audio] is changed, and iovs goes after that section's last key.
  // The repeated [audio] stays, and Get still reads the first sr.
  EXPECT_EQ(ReadFile(), "; comment\n\n"
                        "[other]\nx=1\ngarbage line\n\n"
                        "[audio]\nsr=96000\ncustom = kept\niovs=256\n\n"
                        "[audio]\nsr=dup\n\n");
  EXPECT_EQ(Get("audio", "sr"), "96000");
}

TEST_F(ProfileTest, ValuesTheReaderWouldAlterRoundTrip)
{
  // Bare, each of these would be trimmed or unquoted by the reader rules shown above, yet Get must
  // return it unchanged.
  const char* values[] = {"plain", "",      "  padded  ",      "\"quoted\"",      "\"",
                          "\"\"",  "tab\t", "= sign = inside", "[not a section]", "\"half"};
  for (const char* v : values)
  {
    SCOPED_TRACE(v);
    // ASSERT stops the loop at the first failed write, since the read after it would only see the
    // previous value.
    ASSERT_TRUE(Write("s", "k", v));
    EXPECT_EQ(Get("s", "k"), v);
  }
}

TEST_F(ProfileTest, RefusesWhatOneLineCannotHoldAndKeepsTheFile)
{
  WriteFile("[s]\nk=old\n");
  struct Case
  {
    const char* section;
    const char* key;
    const char* value;
  };
  // Refused: a CR or LF in any part; a key that is empty, starts with a blank or '[' or holds '=';
  // a section that is empty or holds ']' or a line break; and null pointers.
  const Case cases[] = {
    {"s", "k", "two\nlines"}, {"s", "k", "a\rb"},  {"s", "k", "trailing cr\r"},
    {"s", "k=x", "v"},        {"s", "[k", "v"},    {"s", "", "v"},
    {"s", " k", "v"},         {"", "k", "v"},      {"a]b", "k", "v"},
    {"s\nt", "k", "v"},       {nullptr, "k", "v"}, {"s", nullptr, "v"},
    {"s", "k", nullptr},
  };
  for (const Case& c : cases) EXPECT_FALSE(Write(c.section, c.key, c.value));
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", ""));
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", nullptr));
  // An empty path, a null path and a path that names a folder are refused as well.
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", (mDir + "/").c_str()));
  // None of the refused calls touched the file, not even to add the empty line that an accepted
  // write leaves after each section.
  EXPECT_EQ(ReadFile(), "[s]\nk=old\n");
}

TEST_F(ProfileTest, UnreadableTargetIsNeverReplaced)
{
  // Replacing this path with a file would discard the folder and the keep file inside it.
  fs::create_directory(mPath); // a directory where the file should be
  fs::path inside = fs::path(mPath) / "keep";
  std::ofstream(inside) << "x";
  EXPECT_FALSE(Write("s", "k", "v"));
  EXPECT_TRUE(fs::is_directory(mPath));
  EXPECT_TRUE(fs::exists(inside));
}

TEST_F(ProfileTest, WriteKeepsPermissionsAndNewFilesHonourTheMask)
{
  mode_t old = umask(027);
  EXPECT_TRUE(Write("s", "k", "v"));
  struct stat st;
  ASSERT_EQ(stat(mPath.c_str(), &st), 0);
  // The expected 0640 is 0666 with the 027 bits of the mask cleared.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  chmod(mPath.c_str(), 0600);
  EXPECT_TRUE(Write("s", "k", "w"));
  ASSERT_EQ(stat(mPath.c_str(), &st), 0);
  // After chmod 0600 the rewrite keeps the file's own mode instead of applying the mask again.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  umask(old);
}

TEST_F(ProfileTest, HostileContentsAreReadAndRewrittenWellFormed)
{
  std::string longLine(256 * 1024, 'L');
  std::string binary;
  // Since 37 is odd, i*37+11 modulo 256 runs through every byte value, twice in 512 steps,
  // line-end and zero bytes included.
  for (int i = 0; i < 512; ++i) binary.push_back(char(i * 37 + 11));
  std::string contents =
    "[s]\n" + longLine + "\nlong=" + longLine + "\n" + binary + "\n[t]\nnul=a" + std::string(1, '\0') + "b\n[s]\nk=v";
  WriteFile(contents);
  // The 1 MiB buffer holds the 256 KiB value whole.
  EXPECT_EQ(Get("s", "long", "", 1 << 20), longLine);
  char nul[8];
  std::memset(nul, '#', sizeof nul);
  EXPECT_EQ(GetPrivateProfileString("t", "nul", "", nul, 8, mPath.c_str()), 1); // the text ends at the zero byte
  // Only "a" and its terminator are written, so the third byte keeps the '#' fill.
  EXPECT_EQ(std::string(nul, 3), std::string("a\0#", 3));
  EXPECT_EQ(Get("s", "k"), "v");
  ASSERT_TRUE(Write("s", "k", "w"));
  std::string out = ReadFile();
  // The input's last line had no line end; the rewritten file ends with one.
  EXPECT_EQ(out.back(), '\n');
  EXPECT_NE(out.find(longLine + "\n"), std::string::npos); // unknown line kept
  EXPECT_EQ(Get("s", "k"), "w");
  EXPECT_EQ(Get("s", "long", "", 1 << 20), longLine);
  // A second write of the same value leaves the file as it is.
  ASSERT_TRUE(Write("s", "k", "w"));
  EXPECT_EQ(ReadFile(), out);
}

TEST_F(ProfileTest, LineEndsAndByteOrderMarkAreRead)
{
  struct Case
  {
    const char* name;
    std::string text;
  };
  // CR alone, CR LF, LF and mixes all end lines, and one or two leading UTF-8 byte-order marks are
  // skipped before the first header.
  const Case cases[] = {
    {"LF", "[audio]\nsr=48000\nindev=Card\n[midi]\ninchan=3\n"},
    {"CR LF", "[audio]\r\nsr=48000\r\nindev=Card\r\n[midi]\r\ninchan=3\r\n"},
    {"CR only", "[audio]\rsr=48000\rindev=Card\r[midi]\rinchan=3\r"},
    {"mixed", "[audio]\rsr=48000\r\nindev=Card\n[midi]\rinchan=3"},
    {"byte-order mark", "\xEF\xBB\xBF[audio]\nsr=48000\nindev=Card\n[midi]\ninchan=3\n"},
    {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF[audio]\nsr=48000\nindev=Card\n[midi]\ninchan=3\n"},
    {"byte-order mark, CR LF", "\xEF\xBB\xBF[audio]\r\nsr=48000\r\nindev=Card\r\n[midi]\r\ninchan=3\r\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case starts from its own text, so the rewritten file depends on that case alone.
    WriteFile(c.text);
    EXPECT_EQ(Get("audio", "sr"), "48000");
    EXPECT_EQ(Get("audio", "indev"), "Card");
    EXPECT_EQ(GetInt("midi", "inchan"), 3);
    // Written back with LF line ends, no mark, and no second section.
    ASSERT_TRUE(Write("audio", "sr", "96000"));
    EXPECT_EQ(ReadFile(), "[audio]\nsr=96000\nindev=Card\n\n[midi]\ninchan=3\n\n");
  }
}

TEST_F(ProfileTest, FilesThatAreNoPlainSmallFileAreNeitherReadNorReplaced)
{
  // 2 << 20 is 2 MiB, twice the limit.
  const std::string big(2 << 20, 'x');
  // Written back to the same size: a changed value of the same length, LF line ends, one empty line at the end.
  const std::string justFits = "[s]\nk=v\n" + std::string(kProfileMaxFileSize - 10, ';') + "\n\n";
  struct Case
  {
    const char* name;
    std::function<void()> make;
    bool readable; // a file of at most 1 MiB is read and written as usual
  };
  const Case cases[] = {
    {"symbolic link to /dev/zero", [&] { fs::create_symlink("/dev/zero", mPath); }, false},
    {"FIFO", [&] { ASSERT_EQ(mkfifo(mPath.c_str(), 0644), 0); }, false},
    {"2 MiB file", [&] { WriteFile("[s]\nk=v\n" + big); }, false},
    {"folder", [&] { fs::create_directory(mPath); }, false},
    {"exactly 1 MiB", [&] { WriteFile(justFits); }, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A fresh folder per case removes the FIFO, folder or link left by the previous case.
    fs::remove_all(mDir);
    fs::create_directory(mDir);
    c.make();
    // symlink_status looks at the link itself, so a write that replaced the link with a file would
    // change the type.
    const fs::file_status before = fs::symlink_status(mPath);
    EXPECT_EQ(Get("s", "k"), c.readable ? "v" : "<def>");
    // Even the readable case gives the default 5, since "v" is not an integer.
    EXPECT_EQ(GetInt("s", "k", 5), 5);
    EXPECT_EQ(Write("s", "k", "w"), c.readable);
    EXPECT_EQ(fs::symlink_status(mPath).type(), before.type());
    // Of the refused cases only the 2 MiB file is regular; its size must still be 2 MiB plus its 8
    // header bytes.
    if (!c.readable && fs::is_regular_file(fs::symlink_status(mPath)))
    {
      EXPECT_EQ(ReadFile().size(), big.size() + 8);
    }
    EXPECT_TRUE(OtherFiles().empty());
  }
  // Nor is a document written that would be too large to read back.
  fs::remove(mPath);
  SWELL_ProfileDocument doc;
  // Set accepts a value of kProfileMaxFileSize bytes; the size is checked only when Write builds
  // the file, which would then exceed the limit.
  ASSERT_TRUE(doc.Set("s", "k", std::string(kProfileMaxFileSize, 'v').c_str()));
  EXPECT_EQ(doc.Write(mPath.c_str()).status, SWELL_ProfileResult::kTooLarge);
  EXPECT_FALSE(fs::exists(mPath));
}

TEST_F(ProfileTest, ReadOnlyFileIsLeftAsItIs)
{
  WriteFile("[s]\nk=v\n");
  chmod(mPath.c_str(), 0444);
  EXPECT_FALSE(Write("s", "k", "w")); // refused even to root, who could write it
  EXPECT_EQ(ReadFile(), "[s]\nk=v\n");
  struct stat st;
  ASSERT_EQ(stat(mPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  SWELL_ProfileDocument doc;
  // The document reads a read-only file; only its Write is refused, with kReadOnly.
  ASSERT_TRUE(doc.Read(mPath.c_str()).Ok());
  doc.Set("s", "k", "w");
  EXPECT_EQ(doc.Write(mPath.c_str()).status, SWELL_ProfileResult::kReadOnly);
  EXPECT_TRUE(OtherFiles().empty());
}

TEST_F(ProfileTest, SymbolicLinksAreWrittenThroughToTheirTarget)
{
  struct Case
  {
    const char* name;
    std::string link;
    std::string target;
  };
  // mPath is always the link: to an absolute path, to a relative one, to a second link, or to a
  // file that does not exist yet.
  const Case cases[] = {
    {"absolute", mDir + "/target/real.ini", mDir + "/target/real.ini"},
    {"relative", "target/real.ini", mDir + "/target/real.ini"},
    {"chain", mDir + "/hop.ini", mDir + "/target/real.ini"},
    {"dangling", mDir + "/target/new.ini", mDir + "/target/new.ini"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    fs::remove_all(mDir);
    fs::create_directories(mDir + "/target");
    std::ofstream(mDir + "/target/real.ini") << "[s]\nk=v\nkeep=me\n";
    chmod((mDir + "/target/real.ini").c_str(), 0640);
    // This link's relative target is resolved from hop.ini's own folder, mDir.
    if (std::string(c.name) == "chain") fs::create_symlink("target/real.ini", mDir + "/hop.ini");
    fs::create_symlink(c.link, mPath);
    ASSERT_TRUE(Write("s", "k", "w"));
    EXPECT_TRUE(fs::is_symlink(mPath));
    EXPECT_EQ(Get("s", "k"), "w");
    std::ifstream f(c.target);
    std::stringstream text;
    text << f.rdbuf();
    // The dangling link's target is created, holding only the written key.
    EXPECT_EQ(text.str(), std::string(c.name) == "dangling" ? "[s]\nk=w\n\n" : "[s]\nk=w\nkeep=me\n\n");
    if (std::string(c.name) != "dangling")
    {
      struct stat st;
      ASSERT_EQ(stat(c.target.c_str(), &st), 0);
      // The target's mode 0640 survives the rewrite.
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    size_t files = 0; // no temporary left, in either folder
    for (const auto& e : fs::recursive_directory_iterator(mDir))
      files += e.path().filename().string().find(kProfileTempInfix) != std::string::npos;
    EXPECT_EQ(files, 0u);
  }
}

// The document gives byte for byte what the same calls one by one give.
TEST_F(ProfileTest, DocumentWritesWhatTheCallsOneByOneWrite)
{
  struct Edit
  {
    const char* section;
    const char* key;
    const char* value;
  };
  // The edit with a line break must be refused by both paths and change nothing; the other edits
  // mix letter case, padding and quotes.
  const Edit edits[] = {
    {"audio", "sr", "48000"},        {"AUDIO", "IndEv", "  Card  "}, {"midi", "indev", "off"}, {"new", "k", "\"q\""},
    {"audio", "bad", "line\nbreak"}, {"audio", "sr", "96000"},       {"other", "x", ""},
  };
  // Starting files: empty, plain, junk with runs of empty lines and a repeated section, a mark
  // with CR ends and a header followed by text, and trailing empty lines.
  const std::string files[] = {
    "",
    "[audio]\nsr=44100\n",
    "junk\n\n\n[audio]\n\nsr=1\n\n\n[audio]\nindev=dup\n[midi]",
    "\xEF\xBB\xBF; c\r[Audio] x\r\n indev = \"a\" \r\r\n\n[other]\r\r",
    "[midi]\noutdev=p\n\n[audio]\ncustom=1\n\n\n",
  };
  for (const std::string& file : files)
  {
    SCOPED_TRACE(file);
    WriteFile(file);
    // Return values are ignored here; the document path checks which edit is refused.
    for (const Edit& e : edits) Write(e.section, e.key, e.value);
    const std::string oneByOne = ReadFile();

    WriteFile(file);
    SWELL_ProfileDocument doc;
    SWELL_ProfileResult read = doc.Read(mPath.c_str());
    EXPECT_TRUE(read.Ok());
    // Set must return false exactly for a value holding a line break, the only refused edit in the
    // list.
    for (const Edit& e : edits) EXPECT_EQ(doc.Set(e.section, e.key, e.value), std::strchr(e.value, '\n') == nullptr);
    // Text() is compared before Write, so the document holds the full result in memory.
    EXPECT_EQ(doc.Text(), oneByOne);
    ASSERT_TRUE(doc.Write(mPath.c_str()).Ok());
    EXPECT_EQ(ReadFile(), oneByOne);
  }
}

TEST_F(ProfileTest, WritersInSeveralProcessesLoseNoKey)
{
  // Odd processes write to audio and even ones to midi, so two groups of processes compete on each
  // section.
  constexpr int kProcesses = 6, kKeys = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p)
  {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
      int refused = 0; // a write that waited too long for the lock says so and stores nothing
      for (int k = 0; k < kKeys; ++k) refused += !Write(p % 2 ? "audio" : "midi", KeyName(p, k).c_str(), "v");
      // A child's refused count is at most 25, which fits in an exit status; _exit skips
      // destructors and atexit handlers, so the fixture's teardown runs only in the parent.
      _exit(refused);
    }
    children.push_back(child);
  }
  int refused = 0;
  for (pid_t child : children)
  {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    refused += WEXITSTATUS(status);
  }
  int found = 0;
  for (int p = 0; p < kProcesses; ++p)
    for (int k = 0; k < kKeys; ++k) found += Get(p % 2 ? "audio" : "midi", KeyName(p, k).c_str()) == "v";
  // Fewer than 75 of the 150 writes may be refused.
  EXPECT_LT(refused, kProcesses * kKeys / 2);
  EXPECT_EQ(found, kProcesses * kKeys - refused); // every stored key survived the others' writes
  if (refused > 0) std::cout << refused << " writes gave up waiting for the lock\n";
  EXPECT_TRUE(OtherFiles().empty());
}

TEST_F(ProfileTest, StaleTemporariesOfDeadWritersAreRemoved)
{
  // Forking and reaping a child yields a pid that has just ended.
  pid_t dead = fork(); // a pid that has just ended
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  // getppid() gives the runner's parent, which is alive for the whole test.
  const std::string d = std::to_string(dead), alive = std::to_string(getppid());
  const std::string ours = std::string("test.ini") + kProfileTempInfix;
  WriteFile("[s]\nk=v\n");
  const std::vector<std::string> removed = {ours + d + "-AbC123", ours + d + "-000000"};
  const std::string heldByItsWriter = ours + d + "-zzzzzz"; // a writer whose pid we do not see
  // Kept: a live writer's pid, a suffix of five characters or one with '!', a pid that is not a
  // number, an extra ending, another file's prefix, names in the ".tmp." form, and the file under
  // lock.
  const std::vector<std::string> kept = {ours + alive + "-AbC123",
                                         ours + d + "-AbC12",
                                         ours + d + "-AbC12!",
                                         ours + "x-AbC123",
                                         ours + d + "-AbC123.bak",
                                         "other.ini" + std::string(kProfileTempInfix) + d + "-AbC123",
                                         "test.ini.tmp." + d + ".0", // a user's file, or an older build's
                                         "test.ini.tmp.2024.12",
                                         heldByItsWriter};
  for (const auto& names : {removed, kept})
    for (const std::string& n : names) std::ofstream(mDir + "/" + n) << "partial";
  const int held = open((mDir + "/" + heldByItsWriter).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // flock marks the file as in use; the cleanup must leave it even though its pid has ended.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Only the two names in removed go, so 2 is returned.
  EXPECT_EQ(SWELL_RemoveStaleProfileTemps(mPath.c_str()), 2);
  close(held);
  for (const std::string& n : removed) EXPECT_FALSE(fs::exists(mDir + "/" + n)) << n;
  for (const std::string& n : kept) EXPECT_TRUE(fs::exists(mDir + "/" + n)) << n;
  EXPECT_EQ(ReadFile(), "[s]\nk=v\n");
}

// The lock file is there but cannot be used: the in-process lock alone is
// held, the caller learns why, and the write still happens.
TEST_F(ProfileTest, LockFileThatCannotBeUsedIsSaidAndTheWriteGoesOn)
{
  struct Case
  {
    const char* name;
    std::function<void(const std::string&)> make;
    int error;
  };
  // Each case gives the error code LockFileError must report; a usable lock file reports 0.
  const Case cases[] = {
    {"usable", [](const std::string&) {}, 0},
    {"a directory", [](const std::string& lock) { fs::create_directory(lock); }, EISDIR},
    {"a symbolic link", [](const std::string& lock) { fs::create_symlink("/dev/null", lock); }, ELOOP},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // remove_all clears the previous case's lock, whether file, folder or link.
    fs::remove_all(mPath + ".lock");
    c.make(mPath + ".lock");
    {
      // The inner block ends the lock object's life before Write runs.
      SWELL_ProfileLock lock(mPath.c_str());
      EXPECT_TRUE(lock.Held());
      EXPECT_EQ(lock.LockFileError(), c.error);
    }
    // Writing the case name as the value makes each case check its own write.
    EXPECT_TRUE(Write("s", "k", c.name));
    EXPECT_EQ(Get("s", "k"), c.name);
  }
  fs::remove_all(mPath + ".lock");
}

TEST_F(ProfileTest, WriteGivesUpWhileAnotherHolderKeepsTheLock)
{
  WriteFile("[s]\nk=v\n");
  // flock locks belong to the open file description, so a lock taken through this descriptor
  // blocks Write even within this process.
  int other = open((mPath + ".lock").c_str(), O_RDONLY | O_CREAT, 0644); // as another process would hold it
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_FALSE(Write("s", "k", "w")); // after a few seconds' wait
  EXPECT_EQ(Get("s", "k"), "v"); // reading needs no lock
  close(other);
  EXPECT_TRUE(Write("s", "k", "w"));
  // Once the lock is released the write goes through and leaves its empty line after the section.
  EXPECT_EQ(ReadFile(), "[s]\nk=w\n\n");
}

} // namespace
