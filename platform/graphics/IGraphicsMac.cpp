/*
 * Finds editor images as files: ResourceFolders lists candidate folders from the executable's
 * location, the bundle id and an optional fallback, and LoadImage decodes the first regular file
 * of the name found in them.
 */
#include "IGraphicsMac.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

std::string ExecutableDir()
{
  char buf[PATH_MAX];
  // The link target is not terminated, so n bytes are taken as the path; on failure no
  // executable-relative folders are listed.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsFile(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::vector<std::string> IGraphicsMac::ResourceFolders() const
{
  std::vector<std::string> folders;
  // Without a bundle id nothing is searched, not even the fallback folder.
  if (mBundleID.empty()) return folders;
  const size_t dot = mBundleID.rfind('.');
  // "com.example.Synth" gives "Synth"; an id without a dot is used whole.
  const std::string product = dot == std::string::npos ? mBundleID : mBundleID.substr(dot + 1);
  const std::string exeDir = ExecutableDir();
  if (!exeDir.empty())
  {
    folders.push_back(exeDir + "/resources/img");
    if (!product.empty()) folders.push_back(exeDir + "/../share/" + product + "/resources/img");
  }
  if (!mFallbackFolder.empty()) folders.push_back(mFallbackFolder);
  return folders;
}

PngResult IGraphicsMac::LoadImage(int /*ID*/, const char* name)
{
  // Only the last component counts: its stem names the PNG in the bundle.
  std::string file = name;
  const size_t slash = file.find_last_of('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  // LoadIBitmap only passes names ending in ".png" in any case, so this swaps the extension:
  // "img/Knob.PNG" becomes "Knob.png".
  file = file.substr(0, file.size() - 4) + ".png";

  const std::vector<std::string> folders = ResourceFolders();
  if (folders.empty())
  {
    PngResult r;
    r.error = "no application bundle \"" + mBundleID + "\"";
    return r;
  }
  for (const std::string& folder : folders)
  {
    const std::string path = folder + "/" + file;
    // The first existing file wins; if it fails to decode, that error is returned without trying
    // later folders.
    if (IsFile(path)) return LoadPngFile(path.c_str());
  }
  PngResult r;
  r.error = file + " is not among the resources of \"" + mBundleID + "\"";
  return r;
}
