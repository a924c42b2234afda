#include "AppState.h"
#include "Settings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char kDefaultFile[] = "[audio]\n"
                            "driver=0\n"
                            "indev=Built-in Input\n"
                            "outdev=Built-in Output\n"
                            "in1=1\n"
                            "in2=2\n"
                            "out1=1\n"
                            "out2=2\n"
                            "monoinput=0\n"
                            "iovs=512\n"
                            "sigvs=32\n"
                            "sr=44100\n"
                            "\n"
                            "[midi]\n"
                            "indev=off\n"
                            "outdev=off\n"
                            "inchan=0\n"
                            "outchan=0\n"
                            "\n";

// A temporary HOME and fresh records for each test.
class SettingsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    mRoot = mTemp.Path().string();
    mOldMask = umask(022);
    UseHome(mRoot);
    gState = new AppState;
    gTempState = new AppState;
    gActiveState = new AppState;
  }
  void TearDown() override
  {
    delete gState;
    delete gTempState;
    delete gActiveState;
    gState = gTempState = gActiveState = nullptr;
    gINIPath[0] = '\0';
    umask(mOldMask);
  }

  void UseHome(const std::string& home)
  {
    mHome = home;
    setenv("HOME", home.c_str(), 1);
  }
  std::string Dir() const { return mHome + "/Library/Application Support/Tarnvel"; }
  std::string File() const { return Dir() + "/settings.ini"; }
  void WriteSettings(const std::string& text)
  {
    fs::create_directories(Dir());
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << text;
  }
  std::string ReadSettings() const
  {
    std::ifstream f(File(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static mode_t Mode(const std::string& path)
  {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static bool SameRecord(const AppState& a, const AppState& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

  tarnvel::test::TempHome mTemp{"settings"};
  tarnvel::test::ScopedHome mHomeBack{mTemp.Path()}; // HOME as it was, after the test
  std::string mRoot;
  std::string mHome;
  mode_t mOldMask = 022;
};

TEST_F(SettingsTest, FirstStartCreatesMissingFoldersHonouringTheMaskAndWritesDefaults)
{
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)})
  {
    SCOPED_TRACE(mask);
    UseHome(mRoot + "/home" + std::to_string(mask));
    fs::create_directory(mHome);
    umask(mask);
    EXPECT_FALSE(LoadSettings());
    EXPECT_EQ(umask(mask), mask); // left as it was
    for (const std::string& d : {mHome + "/Library", mHome + "/Library/Application Support", Dir()})
      EXPECT_EQ(Mode(d), 0777 & ~mask) << d;
    EXPECT_EQ(Mode(File()), 0666 & ~mask);
    EXPECT_EQ(ReadSettings(), kDefaultFile);
    EXPECT_STREQ(gINIPath, File().c_str());
    EXPECT_TRUE(SameRecord(*gState, AppState()));
  }
}

TEST_F(SettingsTest, DirectoryWithoutFileGetsTheDefaultFile)
{
  fs::create_directories(Dir());
  EXPECT_FALSE(LoadSettings());
  EXPECT_EQ(ReadSettings(), kDefaultFile);
}

TEST_F(SettingsTest, EmptyMidiSectionGivesNoInputAndNoOutputWrittenBack)
{
  WriteSettings("[audio]\nindev=Card In\n\n[midi]\n");
  EXPECT_FALSE(LoadSettings());
  EXPECT_STREQ(gState->mMidiInPortName, "no input");
  EXPECT_STREQ(gState->mMidiOutPortName, "no output");
  EXPECT_STREQ(gState->mInDeviceName, "Card In");
  std::string file = ReadSettings();
  EXPECT_NE(file.find("[midi]\nindev=no input\noutdev=no output\ninchan=0\noutchan=0\n"), std::string::npos) << file;
}

// Every key with a value of its own, none of them a default: a key read into
// the wrong field, or not read at all, shows in the record and in the file
// written back.
TEST_F(SettingsTest, EveryKeyLandsInItsOwnField)
{
  const std::string file = "[audio]\n"
                           "driver=3\n"
                           "indev=Card In\n"
                           "outdev=Card Out\n"
                           "in1=11\n"
                           "in2=12\n"
                           "out1=13\n"
                           "out2=14\n"
                           "monoinput=1\n"
                           "iovs=256\n"
                           "sigvs=64\n"
                           "sr=48000\n"
                           "\n"
                           "[midi]\n"
                           "indev=Keys Out\n"
                           "outdev=Synth In\n"
                           "inchan=5\n"
                           "outchan=9\n"
                           "\n";
  WriteSettings(file);
  EXPECT_FALSE(LoadSettings());
  const AppState& s = *gState;
  EXPECT_EQ(s.mDriver, 3);
  EXPECT_STREQ(s.mInDeviceName, "Card In");
  EXPECT_STREQ(s.mOutDeviceName, "Card Out");
  EXPECT_EQ(s.mInChannel1, 11);
  EXPECT_EQ(s.mInChannel2, 12);
  EXPECT_EQ(s.mOutChannel1, 13);
  EXPECT_EQ(s.mOutChannel2, 14);
  EXPECT_EQ(s.mMonoInput, 1);
  EXPECT_STREQ(s.mIOVectorText, "256");
  EXPECT_STREQ(s.mSignalVectorText, "64");
  EXPECT_STREQ(s.mSampleRateText, "48000");
  EXPECT_STREQ(s.mMidiInPortName, "Keys Out");
  EXPECT_STREQ(s.mMidiOutPortName, "Synth In");
  EXPECT_EQ(s.mMidiInChannel, 5);
  EXPECT_EQ(s.mMidiOutChannel, 9);
  EXPECT_EQ(ReadSettings(), file);
}

TEST_F(SettingsTest, ValuesAreReadNarrowedCutAndWrittenBackSo)
{
  const std::string longName(150, 'n');
  struct Case
  {
    std::string line;
    std::function<std::string(const AppState&)> field;
    std::string expected;
    std::string writtenBack;
  };
  auto in1 = [](const AppState& s) { return std::to_string(s.mInChannel1); };
  const Case cases[] = {
    {"in1=70000", in1, "4464", "in1=4464\n"},
    {"out1=-1", [](const AppState& s) { return std::to_string(s.mOutChannel1); }, "65535", "out1=65535\n"},
    {"in1=yes", in1, "1", "in1=1\n"},
    {"in1=7x", in1, "7", "in1=7\n"},
    {"in1=0", in1, "0", "in1=0\n"},
    {"in1=", in1, "1", "in1=1\n"},
    {"monoinput = \"1\" ", [](const AppState& s) { return std::to_string(s.mMonoInput); }, "1", "monoinput=1\n"},
    {"indev=" + longName, [](const AppState& s) { return std::string(s.mInDeviceName); }, longName.substr(0, 99),
     "indev=" + longName.substr(0, 99) + "\n"},
    {"outdev=  \" Odd Name \"  ", [](const AppState& s) { return std::string(s.mOutDeviceName); }, " Odd Name ",
     "outdev=\" Odd Name \"\n"},
    {"sr=", [](const AppState& s) { return std::string(s.mSampleRateText); }, "", "sr=\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.line);
    *gState = AppState();
    WriteSettings("[audio]\n" + c.line + "\n");
    EXPECT_FALSE(LoadSettings());
    EXPECT_EQ(c.field(*gState), c.expected);
    EXPECT_NE(ReadSettings().find("\n" + c.writtenBack), std::string::npos) << ReadSettings();
    // What was written reads back to the same record.
    AppState first = *gState;
    *gState = AppState();
    EXPECT_FALSE(LoadSettings());
    EXPECT_TRUE(SameRecord(*gState, first));
  }
}

TEST_F(SettingsTest, ComparatorsLookAtTheirOwnFieldsAndTextsUpToTheTerminator)
{
  struct Case
  {
    const char* name;
    std::function<void(AppState&)> change;
    bool audioEqual;
    bool midiEqual;
  };
  const Case cases[] = {
    {"nothing", [](AppState&) {}, true, true},
    {"midi in port", [](AppState& s) { std::strcpy(s.mMidiInPortName, "virtual input"); }, true, false},
    {"midi out channel", [](AppState& s) { s.mMidiOutChannel = 3; }, true, false},
    {"midi in channel", [](AppState& s) { s.mMidiInChannel = 16; }, true, false},
    {"mono input", [](AppState& s) { s.mMonoInput = 1; }, false, true},
    {"driver", [](AppState& s) { s.mDriver = 1; }, false, true},
    {"out channel 2", [](AppState& s) { s.mOutChannel2 = 5; }, false, true},
    {"signal vector", [](AppState& s) { std::strcpy(s.mSignalVectorText, "64"); }, false, true},
    {"bytes after the terminator",
     [](AppState& s) {
       std::memset(s.mInDeviceName + 20, 'x', 50);
       std::memset(s.mSampleRateText + 10, 'y', 50);
       std::memset(s.mMidiOutPortName + 4, 'z', 95);
     },
     true, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    AppState a, b;
    c.change(b);
    EXPECT_EQ(AudioSettingsInStateAreEqual(a, b), c.audioEqual);
    EXPECT_EQ(AudioSettingsInStateAreEqual(b, a), c.audioEqual);
    EXPECT_EQ(MIDISettingsInStateAreEqual(a, b), c.midiEqual);
  }
  AppState full, other;
  std::memset(full.mInDeviceName, 'a', sizeof full.mInDeviceName); // no terminator at all
  std::memset(other.mInDeviceName, 'a', sizeof other.mInDeviceName);
  EXPECT_TRUE(AudioSettingsInStateAreEqual(full, other));
}

TEST_F(SettingsTest, UnwritableDirectoryLosesNothing)
{
  const std::string previous = "[audio]\nin1=3\ncustom=mine\n";
  WriteSettings(previous);
  ASSERT_FALSE(LoadSettings());
  ASSERT_EQ(gState->mInChannel1, 3);
  const std::string written = ReadSettings();
  // As root the directory's mode does not stop a write: the child gives up root.
  for (const std::string& d : {mRoot, mHome + "/Library", mHome + "/Library/Application Support", Dir()})
    chmod(d.c_str(), 0555);
  chmod(File().c_str(), 0644);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    if (geteuid() == 0 && setuid(65534) != 0)
      _exit(2);
    gState->mInChannel1 = 9;
    UpdateINI();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (const std::string& d : {mRoot, mHome + "/Library", mHome + "/Library/Application Support", Dir()})
    chmod(d.c_str(), 0755);
  EXPECT_EQ(ReadSettings(), written);
  EXPECT_NE(written.find("custom=mine\n"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 1);
}

TEST_F(SettingsTest, PathThatCannotBeBuiltOrMadeRunsOnDefaultsWritingNothing)
{
  // "/Library/Application Support/Tarnvel/settings.ini" is 49 characters; 199 fit.
  auto homeOfLength = [&](size_t length) {
    std::string home = mRoot + "/";
    home += std::string(length - home.size(), 'h');
    fs::create_directory(home);
    return home;
  };
  struct Case
  {
    const char* name;
    std::function<void()> prepare;
    bool fails;
  };
  const Case cases[] = {
    {"path of 199 characters", [&] { UseHome(homeOfLength(150)); }, false},
    {"path of 200 characters", [&] { UseHome(homeOfLength(151)); }, true},
    {"home far too long", [&] { UseHome(mRoot + "/" + std::string(400, 'x')); }, true},
    {"no HOME", [] { unsetenv("HOME"); }, true},
    {"empty HOME", [] { setenv("HOME", "", 1); }, true},
    {"home missing", [&] { UseHome(mRoot + "/absent"); }, true},
    {"Library is a file",
     [&] {
       UseHome(mRoot + "/blocked");
       fs::create_directory(mHome);
       std::ofstream(mHome + "/Library") << "x";
     },
     true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    fs::remove_all(mRoot);
    fs::create_directory(mRoot);
    c.prepare();
    *gState = AppState();
    gState->mInChannel1 = 7; // not a default: a read would reset it
    EXPECT_EQ(LoadSettings(), c.fails);
    EXPECT_LT(std::strlen(gINIPath), size_t(kINIPathSize));
    if (!c.fails)
    {
      EXPECT_EQ(std::strlen(gINIPath), 199u);
      EXPECT_TRUE(fs::exists(File()));
      continue;
    }
    EXPECT_EQ(gState->mInChannel1, 7);
    UpdateINI();
    size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(mRoot))
      entries += e.is_regular_file() && e.path().filename() != "Library";
    EXPECT_EQ(entries, 0u) << "a settings file was written";
  }
}

} // namespace
