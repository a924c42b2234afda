#include "swell_profile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    mDir = mTemp.Path().string();
    mPath = mDir + "/test.ini";
  }

  void WriteFile(const std::string& text)
  {
    std::ofstream f(mPath, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::string ReadFile()
  {
    std::ifstream f(mPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string Get(const char* section, const char* key, const char* def = "<def>", int size = 256)
  {
    std::string buf(size_t(size), '#');
    GetPrivateProfileString(section, key, def, buf.data(), size, mPath.c_str());
    return buf.c_str();
  }
  int GetInt(const char* section, const char* key, int def = -99)
  {
    return GetPrivateProfileInt(section, key, def, mPath.c_str());
  }
  bool Write(const char* section, const char* key, const char* value)
  {
    return WritePrivateProfileString(section, key, value, mPath.c_str());
  }
  size_t FilesInDir() { return size_t(std::distance(fs::directory_iterator(mDir), fs::directory_iterator())); }

  tarnvel::test::TempHome mTemp{"profile"};
  std::string mDir;
  std::string mPath;
};

TEST_F(ProfileTest, ReadsValuesWhateverTheLayout)
{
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
  struct Case { const char* section; const char* key; std::string expected; };
  const Case cases[] = {
    {"midi", "outdev", "Port B"},
    {"audio", "plain", "  quoted keeps inner blanks  "},
    {"audio", "twice", "\"x\""},
    {"audio", "empty", ""},
    {"audio", "dup", "first"},
    {"audio", "later", "from second section"},
    {"audio", "[broken", "<def>"}, // no '=' on that line
    {"audio", "nocrlf", "last"},
    {"audio", "missing", "<def>"},
    {"nosuch", "dup", "<def>"},
    {"", "key", "<def>"}, // lines before the first section belong to none
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(Get(c.section, c.key), c.expected);
  }
}

TEST_F(ProfileTest, MissingFileGivesDefaults)
{
  EXPECT_EQ(Get("audio", "indev", "dflt"), "dflt");
  EXPECT_EQ(Get("audio", "indev", nullptr), "");
  EXPECT_EQ(GetInt("audio", "in1", 5), 5);
  EXPECT_FALSE(fs::exists(mPath));
}

TEST_F(ProfileTest, StringIsCutToTheBuffer)
{
  WriteFile("[s]\nk=abcdef\n");
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetPrivateProfileString("s", "k", "", buf, 4, mPath.c_str()), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(GetPrivateProfileString("s", "k", "", buf, 1, mPath.c_str()), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(GetPrivateProfileString("s", "k", "", buf, 0, mPath.c_str()), 0);
}

TEST_F(ProfileTest, IntegersReadFromLeadingSignAndDigits)
{
  struct Case { const char* value; int expected; };
  const Case cases[] = {
    {"42", 42}, {"+5", 5}, {"-3", -3}, {"  12  ", 12}, {"\"17\"", 17}, {"7x", 7}, {"0", 0},
    {"0x10", 0}, {"007", 7}, {"yes", -99}, {"", -99}, {"-", -99}, {"-0", -99}, {"+0", -99},
    {" -x", -99}, {"4294967297", 1}, {"-1", -1}, {"70000", 70000},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.value);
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
  EXPECT_EQ(ReadFile(), "[audio]\nDriver=3\nindev=Card\n\n[midi]\nindev=off\n\n");
  EXPECT_EQ(FilesInDir(), 1u); // no temporary left behind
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
  EXPECT_EQ(ReadFile(), "; comment\n\n"
                        "[other]\nx=1\ngarbage line\n\n"
                        "[audio]\nsr=96000\ncustom = kept\niovs=256\n\n"
                        "[audio]\nsr=dup\n\n");
  EXPECT_EQ(Get("audio", "sr"), "96000");
}

TEST_F(ProfileTest, ValuesTheReaderWouldAlterRoundTrip)
{
  const char* values[] = {"plain", "", "  padded  ", "\"quoted\"", "\"", "\"\"", "a\rb", "tab\t",
                          "trailing cr\r", "= sign = inside", "[not a section]", "\"half"};
  for (const char* v : values)
  {
    SCOPED_TRACE(v);
    ASSERT_TRUE(Write("s", "k", v));
    EXPECT_EQ(Get("s", "k"), v);
  }
}

TEST_F(ProfileTest, RefusesWhatOneLineCannotHoldAndKeepsTheFile)
{
  WriteFile("[s]\nk=old\n");
  struct Case { const char* section; const char* key; const char* value; };
  const Case cases[] = {
    {"s", "k", "two\nlines"}, {"s", "k=x", "v"}, {"s", "[k", "v"}, {"s", "", "v"},
    {"s", " k", "v"}, {"", "k", "v"}, {"a]b", "k", "v"}, {"s\nt", "k", "v"},
    {nullptr, "k", "v"}, {"s", nullptr, "v"}, {"s", "k", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(Write(c.section, c.key, c.value));
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", ""));
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", nullptr));
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", (mDir + "/").c_str()));
  EXPECT_EQ(ReadFile(), "[s]\nk=old\n");
}

TEST_F(ProfileTest, UnreadableTargetIsNeverReplaced)
{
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
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  chmod(mPath.c_str(), 0600);
  EXPECT_TRUE(Write("s", "k", "w"));
  ASSERT_EQ(stat(mPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  umask(old);
}

TEST_F(ProfileTest, HostileContentsAreReadAndRewrittenWellFormed)
{
  std::string longLine(1 << 20, 'L');
  std::string binary;
  for (int i = 0; i < 512; ++i)
    binary.push_back(char(i * 37 + 11));
  std::string contents = "[s]\n" + longLine + "\nlong=" + longLine + "\n" + binary +
                         "\n[t]\nnul=a" + std::string(1, '\0') + "b\n[s]\nk=v";
  WriteFile(contents);
  EXPECT_EQ(Get("s", "long", "", 1 << 21), longLine);
  char nul[8];
  std::memset(nul, '#', sizeof nul);
  EXPECT_EQ(GetPrivateProfileString("t", "nul", "", nul, 8, mPath.c_str()), 1); // the text ends at the zero byte
  EXPECT_EQ(std::string(nul, 3), std::string("a\0#", 3));
  EXPECT_EQ(Get("s", "k"), "v");
  ASSERT_TRUE(Write("s", "k", "w"));
  std::string out = ReadFile();
  EXPECT_EQ(out.back(), '\n');
  EXPECT_NE(out.find(longLine + "\n"), std::string::npos); // unknown line kept
  EXPECT_EQ(Get("s", "k"), "w");
  EXPECT_EQ(Get("s", "long", "", 1 << 21), longLine);
  // A second write of the same value leaves the file as it is.
  ASSERT_TRUE(Write("s", "k", "w"));
  EXPECT_EQ(ReadFile(), out);
}

} // namespace
