#pragma once
// The application's editor: images are files in the application's resource
// folder, found through its bundle id. On this platform the bundle is the
// folder resources/img next to the executable, or share/<name>/resources/img
// in its install prefix, where <name> is the last dot-separated part of the
// bundle id ("com.example.standalone.Product" -> share/Product). The
// application may name one more folder, searched last.

#include "IGraphics.h"

#include <string>
#include <vector>

class IGraphicsMac : public IGraphics
{
public:
  using IGraphics::IGraphics;
  ~IGraphicsMac() override;

  // The application's main window: puts the editor's view into the window
  // (an HWND), closing a view it already shows first. Returns the view, or
  // null when the window is not there. User-interface thread.
  void* OpenWindow(void* pParent) override;
  void CloseWindow() override;

  // The plug-in's editor factory, right after construction.
  void SetBundleID(const char* bundleID) { mBundleID = bundleID ? bundleID : ""; }
  const char* GetBundleID() const { return mBundleID.c_str(); }
  // The folder searched after the bundle's (a build tree's source images);
  // none when empty.
  void SetFallbackFolder(const char* folder) { mFallbackFolder = folder ? folder : ""; }

protected:
  // Looks up the last path component of the name in the resource folders.
  PngResult LoadImage(int ID, const char* name) override;
  // The folders searched, in order; empty without a bundle id.
  virtual std::vector<std::string> ResourceFolders() const;

private:
  class View;
  std::string mBundleID;
  std::string mFallbackFolder;
  View* mView = nullptr; // owned; see CloseWindow
};
