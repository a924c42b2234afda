/*
 * Tests the settings load and save calls (LoadSettings, UpdateINI and the two state comparators)
 * against a settings.ini under a temporary HOME that each test gets fresh from the fixture. SetUp
 * fixes the umask at 022 and TearDown restores it, so expected file modes are predictable. Helpers
 * build the folder path from HOME, write and read the file as raw bytes, report permission bits
 * and compare whole records byte for byte. Tests that need unwritable folders fork a child that
 * gives up root, and LoadInChild hands the child's record and standard error back through files.
 * FileEvents counts inotify opens and replacements of settings.ini, so a save can be checked to
 * read once and write once and to produce what SaveKeyByKey produces.
 */
#include "AppState.h"
#include "Settings.h"
#include "TestSupport.h"
#include "swell_profile.h"
#include "support/AppFixture.h"
#include "support/SaveKeyByKey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The exact bytes a first load writes when there is no file: section order, key order and the
// trailing blank line are all compared byte for byte.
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
class SettingsTest : public AppFixture
{
protected:
  // The fixture's own setup runs first, because mTemp's path is used from here on.
  void SetUp() override
  {
    AppFixture::SetUp();
    mRoot = mTemp.Path().string();
    // umask returns the previous mask, which TearDown puts back; 022 makes new folders 0755 and
    // new files 0644.
    mOldMask = umask(022);
    UseHome(mRoot);
  }
  void TearDown() override
  {
    umask(mOldMask);
    AppFixture::TearDown();
  }

  void UseHome(const std::string& home)
  {
    mHome = home;
    // The code under test takes its folder from the environment's HOME, so mHome must follow every
    // change for Dir() and File() to name the same path.
    setenv("HOME", home.c_str(), 1);
  }
  std::string Dir() const { return mHome + "/Library/Application Support/Tarnvel"; }
  std::string File() const { return Dir() + "/settings.ini"; }
  void WriteSettings(const std::string& text)
  {
    fs::create_directories(Dir());
    // Binary mode writes line ends as given, which the CR and CR LF cases need; trunc replaces any
    // earlier content.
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
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type; a failed
    // stat gives 0, which matches none of the expected modes.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Compares every byte, including bytes past a string's terminator, unlike the comparators tested
  // further down.
  static bool SameRecord(const AppState& a, const AppState& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  // What the settings folder holds besides the file and its lock file.
  std::vector<std::string> StrayFiles() const
  {
    std::vector<std::string> names;
    // directory_iterator throws if the settings folder does not exist.
    for (const auto& e : fs::directory_iterator(Dir()))
      if (e.path().filename() != "settings.ini" && e.path().filename() != "settings.ini.lock")
        names.push_back(e.path().filename());
    return names;
  }

  // Built before mHomeBack, which is declared after it and takes its path.
  tarnvel::test::TempHome mTemp{"settings"};
  tarnvel::test::ScopedHome mHomeBack{mTemp.Path()}; // HOME as it was, after the test
  std::string mRoot;
  std::string mHome;
  // Holds 022 only until SetUp stores the mask that was in force.
  mode_t mOldMask = 022;
};

TEST_F(SettingsTest, FirstStartCreatesMissingFoldersHonouringTheMaskAndWritesDefaults)
{
  // Each mask gets a home of its own, so every folder is created fresh under that mask.
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)})
  {
    SCOPED_TRACE(mask);
    UseHome(mRoot + "/home" + std::to_string(mask));
    fs::create_directory(mHome);
    umask(mask);
    // LoadSettings returns false on success and true on failure.
    EXPECT_FALSE(LoadSettings());
    // umask hands back the mask in force, so getting mask here means the load left it as it found
    // it.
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
  // A [midi] section with no keys; the audio section sets only indev.
  WriteSettings("[audio]\nindev=Card In\n\n[midi]\n");
  EXPECT_FALSE(LoadSettings());
  EXPECT_STREQ(gState->mMidiInPortName, "no input");
  EXPECT_STREQ(gState->mMidiOutPortName, "no output");
  EXPECT_STREQ(gState->mInDeviceName, "Card In");
  std::string file = ReadSettings();
  // The empty MIDI section is filled in: the fallback port names and both channels of 0.
  EXPECT_NE(file.find("[midi]\nindev=no input\noutdev=no output\ninchan=0\noutchan=0\n"), std::string::npos) << file;
}

// Every key with a value of its own, none of them a default: a key read into
// the wrong field, or not read at all, shows in the record and in the file
// written back.
TEST_F(SettingsTest, EveryKeyLandsInItsOwnField)
{
  // Written in the same order as the saved file, so the file written back can be required to match
  // byte for byte.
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
  // in1=70000 keeps the low 16 bits (70000 − 65536 = 4464) and -1 becomes 65535. "yes" and an
  // empty value both give 1, the default in1, while "7x" keeps its leading digits. Spaces and
  // quotes around a value are stripped, a long name is cut to 99 characters, and a value with
  // spaces at its ends is written back in quotes.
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
    // The leading newline anchors the key to the start of a line, so "in1=1" cannot match inside
    // another key.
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
  // Each case changes b only; the flags say whether the audio and MIDI comparators should still
  // call a and b equal.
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
       // These writes go past the terminators of the default texts; the comparators stop at the
       // terminator, so the records still count as equal.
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
    // Arguments swapped, so neither order of comparison decides the result.
    EXPECT_EQ(AudioSettingsInStateAreEqual(b, a), c.audioEqual);
    EXPECT_EQ(MIDISettingsInStateAreEqual(a, b), c.midiEqual);
  }
  AppState full, other;
  // A buffer filled to its end with no terminator: the comparison must stop at the buffer's size
  // and still find the two equal.
  std::memset(full.mInDeviceName, 'a', sizeof full.mInDeviceName); // no terminator at all
  std::memset(other.mInDeviceName, 'a', sizeof other.mInDeviceName);
  EXPECT_TRUE(AudioSettingsInStateAreEqual(full, other));
}

TEST_F(SettingsTest, UnwritableDirectoryLosesNothing)
{
  const std::string previous = "[audio]\nin1=3\ncustom=mine\n";
  WriteSettings(previous);
  // This first load rewrites the file with the keys it adds and keeps the unknown key custom=mine.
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
    // Exit status 2 means root could not be given up, which the parent's exit-status check
    // reports.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    // The change exists only in the child's copy of gState, so the parent's record is untouched.
    gState->mInChannel1 = 9;
    UpdateINI();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Write permission comes back before the checks, so the temporary folder can later be removed.
  for (const std::string& d : {mRoot, mHome + "/Library", mHome + "/Library/Application Support", Dir()})
    chmod(d.c_str(), 0755);
  // The save must leave the old content and leave no temporary file behind.
  EXPECT_EQ(ReadSettings(), written);
  EXPECT_NE(written.find("custom=mine\n"), std::string::npos);
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(SettingsTest, PathThatCannotBeBuiltOrMadeRunsOnDefaultsWritingNothing)
{
  // "/Library/Application Support/Tarnvel/settings.ini" is 49 characters; 199 fit.
  auto homeOfLength = [&](size_t length) {
    std::string home = mRoot + "/";
    // Pads with 'h' so the home path is exactly length characters: 150 + 49 = 199 fits, 151 + 49 =
    // 200 does not.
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
    // Each case starts from an empty root, so nothing from an earlier case can make a path work.
    fs::remove_all(mRoot);
    fs::create_directory(mRoot);
    c.prepare();
    *gState = AppState();
    gState->mInChannel1 = 7; // not a default: a read would reset it
    EXPECT_EQ(LoadSettings(), c.fails);
    // Whether or not the path could be built, gINIPath stays shorter than kINIPathSize.
    EXPECT_LT(std::strlen(gINIPath), size_t(kINIPathSize));
    if (!c.fails)
    {
      // The 199-character path is stored in full.
      EXPECT_EQ(std::strlen(gINIPath), 199u);
      EXPECT_TRUE(fs::exists(File()));
      continue;
    }
    // in1 keeps its 7, so no file was read into the record.
    EXPECT_EQ(gState->mInChannel1, 7);
    // A save after a failed load must not create a file anywhere under the root.
    UpdateINI();
    size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(mRoot))
      entries += e.is_regular_file() && e.path().filename() != "Library";
    EXPECT_EQ(entries, 0u) << "a settings file was written";
  }
}

// What a load of "[audio]\nin1=3\n[midi]\n", in any form, writes back.
const char kLoadedIn1Of3[] = "[audio]\nin1=3\ndriver=0\nindev=Built-in Input\noutdev=Built-in Output\nin2=2\nout1=1\n"
                             "out2=2\nmonoinput=0\niovs=512\nsigvs=32\nsr=44100\n\n[midi]\nindev=no input\n"
                             "outdev=no output\ninchan=0\noutchan=0\n\n";

// A load run in a child process of its own, so that its standard error can be
// caught and it can give up root (to whom every folder is writable).
struct LoadOutcome
{
  // Stays false unless the child exits with status 0 or 1.
  bool finished = false;
  // Starts true, so an outcome that never finished also reads as a failed load.
  bool failed = true; // LoadSettings' result
  AppState state;
  std::vector<std::string> errorLines;
};

LoadOutcome LoadInChild(const std::string& scratch, bool asUnprivileged)
{
  const std::string errPath = scratch + "/stderr.txt", statePath = scratch + "/state.bin";
  LoadOutcome out;
  pid_t child = fork();
  if (child < 0) return out;
  if (child == 0)
  {
    // Both files are opened before root is given up, so the unprivileged child can still write
    // them.
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int state = open(statePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error now goes to the file; status 3 marks a setup failure, not a load result.
    if (err < 0 || state < 0 || dup2(err, 2) < 0) _exit(3);
    // The group is changed before the user, since a process that is no longer root cannot change
    // its group.
    if (asUnprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(4);
    bool failed = LoadSettings();
    // _exit does not flush stdio buffers, so any buffered error text must be flushed here to reach
    // the file.
    std::fflush(stderr);
    // The raw bytes of the record go to the state file, and the parent reads them back into
    // out.state.
    if (write(state, gState, sizeof(AppState)) != ssize_t(sizeof(AppState))) _exit(5);
    // Status 0 or 1 carries the load's result; anything higher is a setup error.
    _exit(failed ? 1 : 0);
  }
  int status = 0;
  // Polls without blocking so that a load stuck on a FIFO can be killed after 20 seconds.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(child, &status, WNOHANG) == 0)
  {
    if (std::chrono::steady_clock::now() > giveUp) // a load that blocks (a FIFO opened for reading)
    {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child that was killed or exited with a setup error leaves finished false.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return out;
  out.finished = true;
  out.failed = WEXITSTATUS(status) == 1;
  std::ifstream(statePath, std::ios::binary).read(reinterpret_cast<char*>(&out.state), sizeof out.state);
  std::ifstream err(errPath);
  for (std::string line; std::getline(err, line);) out.errorLines.push_back(line);
  return out;
}

TEST_F(SettingsTest, FilesOfEveryKindAreReadOrLeftAloneAndSaidSo)
{
  // 2 << 20 is 2 MiB of ';' after the one real key.
  const std::string bigFile = "[audio]\nin1=3\n" + std::string(2 << 20, ';');
  struct Case
  {
    const char* name;
    std::function<void()> make;
    bool asUnprivileged;
    const char* errorText; // the one line on standard error, or "" for none
    bool read; // in1=3 reached gState
    std::string expectedFile; // settings.ini (through a link) afterwards; empty: as it was made
  };
  const std::string crLf = "[audio]\r\nin1=3\r\n[midi]\r\n";
  // 55 bytes under 1 MiB: the keys the load adds take it past.
  std::string nearLimit = "[audio]\nin1=3\n;";
  // 15 bytes of prefix, 1,048,505 'x' and a newline make 1,048,521 bytes in all.
  nearLimit += std::string(1048521 - nearLimit.size() - 1, 'x') + "\n";
  const Case cases[] = {
    {"symbolic link to /dev/zero", [&] { fs::create_symlink("/dev/zero", File()); }, false, "is not a regular file",
     false, ""},
    {"FIFO", [&] { ASSERT_EQ(mkfifo(File().c_str(), 0644), 0); }, false, "is not a regular file", false, ""},
    {"2 MiB file", [&] { WriteSettings(bigFile); }, false, "is larger than 1 MiB", false, ""},
    {"read-only file",
     [&] {
       WriteSettings("[audio]\nin1=3\n");
       chmod(File().c_str(), 0444);
     },
     false, "is read-only", true, ""},
    {"read-only file that needs no change",
     [&] {
       WriteSettings(kLoadedIn1Of3);
       chmod(File().c_str(), 0444);
     },
     false, "is read-only", true, ""},
    {"1,048,521 bytes", [&] { WriteSettings(nearLimit); }, false, "was read, but", true, ""},
    {"symbolic link to a file elsewhere",
     [&] {
       fs::create_directories(mHome + "/dotfiles");
       std::ofstream(mHome + "/dotfiles/tarnvel.ini") << "[audio]\nin1=3\n[midi]\n";
       fs::create_symlink("../../../dotfiles/tarnvel.ini", File());
     },
     false, "", true, kLoadedIn1Of3},
    {"folder that cannot be written",
     [&] {
       WriteSettings("[audio]\nin1=3\n");
       chmod(mRoot.c_str(), 0755); // the unprivileged user may look in
       chmod(File().c_str(), 0666);
       chmod(Dir().c_str(), 0555);
     },
     true, "a temporary file beside it cannot be created", true, ""},
    {"byte-order mark", [&] { WriteSettings("\xEF\xBB\xBF[audio]\nin1=3\n[midi]\n"); }, false, "", true, kLoadedIn1Of3},
    {"CR line ends", [&] { WriteSettings("[audio]\rin1=3\r[midi]\r"); }, false, "", true, kLoadedIn1Of3},
    {"CR LF line ends", [&] { WriteSettings(crLf); }, false, "", true, kLoadedIn1Of3},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    fs::remove_all(mRoot);
    fs::create_directories(Dir());
    c.make();
    // symlink_status looks at the link itself, so a link cannot be swapped for a regular file
    // without notice.
    const fs::file_status before = fs::symlink_status(File());
    // Only a regular file is read here; reading the FIFO would block.
    const std::string contentBefore = fs::is_regular_file(before) ? ReadSettings() : "";
    // The scratch folder sits beside the root, so the unwritable folder does not affect it and
    // StrayFiles never sees it.
    const std::string scratch = mRoot + "-out";
    fs::create_directory(scratch);
    LoadOutcome out = LoadInChild(scratch, c.asUnprivileged);
    fs::remove_all(scratch);
    // Write permission comes back to the folder, so the checks below and the next case's
    // remove_all work.
    chmod(Dir().c_str(), 0755);
    ASSERT_TRUE(out.finished) << "the load blocked, crashed or could not give up root";
    // Every kind of file counts as a successful load; the problems are only reported.
    EXPECT_FALSE(out.failed);
    AppState expected;
    // A read gives in1=3 and the fallback MIDI port names; otherwise the record stays at its
    // defaults.
    if (c.read)
    {
      expected.mInChannel1 = 3;
      std::strcpy(expected.mMidiInPortName, "no input");
      std::strcpy(expected.mMidiOutPortName, "no output");
    }
    EXPECT_TRUE(SameRecord(out.state, expected));
    if (*c.errorText)
    {
      ASSERT_EQ(out.errorLines.size(), 1u);
      EXPECT_NE(out.errorLines[0].find(c.errorText), std::string::npos) << out.errorLines[0];
      // The message must also name the settings path.
      EXPECT_NE(out.errorLines[0].find(File()), std::string::npos) << out.errorLines[0];
    }
    else
    {
      // The streamed errorLines[0] is only evaluated when the expectation fails, and so only when
      // the vector has a line.
      EXPECT_TRUE(out.errorLines.empty()) << out.errorLines[0];
    }
    // A link stays a link and a FIFO stays a FIFO.
    EXPECT_EQ(fs::symlink_status(File()).type(), before.type());
    if (fs::is_regular_file(File()))
    {
      EXPECT_EQ(ReadSettings(), c.expectedFile.empty() ? contentBefore : c.expectedFile);
    }
    EXPECT_TRUE(StrayFiles().empty());
  }
}

// Reads and replacements of settings.ini while a function runs, as the
// kernel saw them.
class FileEvents
{
public:
  // A non-blocking watch on the folder, so Take can drain the events without waiting; it counts
  // opens plus creations or renames into the folder.
  explicit FileEvents(const std::string& dir)
  {
    mFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(mFd, dir.c_str(), IN_OPEN | IN_MOVED_TO | IN_CREATE);
  }
  ~FileEvents() { close(mFd); }
  // Zeroes both counts, then reads every pending event and counts only those naming settings.ini.
  void Take(int* opens, int* replaces)
  {
    *opens = *replaces = 0;
    // Aligned because each event header is read in place from the buffer.
    alignas(inotify_event) char buf[65536];
    ssize_t n;
    // On a non-blocking descriptor read fails once no events remain, which ends the loop.
    while ((n = read(mFd, buf, sizeof buf)) > 0)
      for (char* p = buf; p < buf + n;)
      {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len && std::strcmp(e->name, "settings.ini") == 0)
        {
          *opens += (e->mask & IN_OPEN) != 0;
          *replaces += (e->mask & (IN_MOVED_TO | IN_CREATE)) != 0;
        }
        // Each record is a header followed by len bytes of name, padding included.
        p += sizeof(inotify_event) + e->len;
      }
  }

private:
  int mFd = -1;
};

TEST_F(SettingsTest, OneReadAndOneWriteGiveWhatTheProfileCallsGive)
{
  AppState changed; // every field away from its default
  changed.mDriver = 2;
  std::strcpy(changed.mInDeviceName, "  Padded In  ");
  std::strcpy(changed.mOutDeviceName, "\"Quoted\"");
  std::strcpy(changed.mSampleRateText, "48000");
  std::strcpy(changed.mIOVectorText, "256");
  std::strcpy(changed.mSignalVectorText, "64");
  changed.mInChannel1 = 3;
  changed.mInChannel2 = 4;
  changed.mOutChannel1 = 5;
  changed.mOutChannel2 = 6;
  changed.mMonoInput = 1;
  std::strcpy(changed.mMidiInPortName, "virtual input");
  std::strcpy(changed.mMidiOutPortName, "Line\rBreak"); // cannot be stored: the file keeps its value
  changed.mMidiInChannel = 7;
  changed.mMidiOutChannel = 16;
  // The default file, an empty file, comments, repeated sections and unknown keys, a byte-order
  // mark with other letter cases, CR line ends, and text with no sections at all.
  const std::string files[] = {
    kDefaultFile,
    "",
    "; mine\n[midi]\noutdev=kept\n\n[audio]\nCUSTOM = 1\nsr=96000\n\n\n[audio]\nsr=second\n",
    "\xEF\xBB\xBF[Audio]\r\nIn1=9\r\n\r\n[other]\r\nx=y\r\n",
    "[audio]\rin1=9\r[midi]\r",
    "junk without sections",
  };
  // A successful load creates the folder that the watcher needs.
  ASSERT_FALSE(LoadSettings()); // makes the folder
  for (const std::string& file : files)
  {
    SCOPED_TRACE(file);
    *gState = changed;
    WriteSettings(file);
    // What a key-by-key save of the changed record makes of this file becomes the expected
    // content.
    SaveKeyByKey(changed, File().c_str());
    const std::string expected = ReadSettings();

    // The watch starts after the expected file was made, so that save's events are not counted.
    FileEvents events(Dir());
    int opens = 0, replaces = 0;
    WriteSettings(file);
    // This drains the events of WriteSettings, so only UpdateINI's are counted next.
    events.Take(&opens, &replaces);
    UpdateINI();
    events.Take(&opens, &replaces);
    EXPECT_EQ(ReadSettings(), expected);
    // One open is the single read, and one creation or rename is the single replacement.
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(replaces, 1);

    // Unchanged, it is read and not written again.
    events.Take(&opens, &replaces);
    UpdateINI();
    events.Take(&opens, &replaces);
    EXPECT_EQ(opens, 1);
    // The file already holds the record, so it is read but not replaced.
    EXPECT_EQ(replaces, 0);

    // A load reads once and writes once too, and what it writes reads back to the same record.
    WriteSettings(file);
    // This drains the events of the rewrite, so only the load's events are counted.
    events.Take(&opens, &replaces);
    *gState = AppState();
    EXPECT_FALSE(LoadSettings());
    events.Take(&opens, &replaces);
    EXPECT_EQ(opens, 1);
    // At most one replacement, since a load may find nothing to write.
    EXPECT_LE(replaces, 1);
    const AppState loaded = *gState;
    *gState = AppState();
    EXPECT_FALSE(LoadSettings());
    EXPECT_TRUE(SameRecord(*gState, loaded));
  }
}

TEST_F(SettingsTest, StartRemovesTemporariesOfKilledWriters)
{
  // The child exits at once, so its pid names a writer that is no longer running.
  pid_t dead = fork(); // a writer that has ended
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  WriteSettings(kDefaultFile);
  // A half-written temporary named from the settings path, kProfileTempInfix, the dead pid and a
  // suffix.
  std::ofstream(File() + kProfileTempInfix + std::to_string(dead) + "-x4Ab9Z") << "[audio]\ndriv";
  EXPECT_FALSE(LoadSettings());
  // The load removes the dead writer's temporary and leaves settings.ini unchanged.
  EXPECT_TRUE(StrayFiles().empty());
  EXPECT_EQ(ReadSettings(), kDefaultFile);
}

} // namespace
