/*
 * Collects the image files that a command line names into FileList, then runs the batch over them.
 * Each argument goes through AddInputPath: a folder is walked by WalkFolder, which takes its files
 * before descending into subfolders when IncludeSubDir is set, and every candidate file must pass
 * IsSupportedFile, which logs a warning when it refuses one. ProcessCommandLine adds the refused
 * arguments to the count that ProcessFiles returns.
 */
#include "batch/InputGathering.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <utility>

#include "batch/BatchRun.h"
#include "batch/PathNames.h"
#include "imageio/CommonUtils.h"
#include "imageio/SpiUtils.h"
#include "platform/Format.h"
#include "settings/Logging.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// Consulted only while DisableIL is off; written with the leading dot, which the plugin check
// strips.
const std::vector<std::string> PlatformExtensions = {".bmp", ".jpg", ".jpeg", ".jfif", ".gif", ".png",
                                                     ".ico", ".tif", ".tiff", ".jxr", ".hdp", ".wdp"};

// Folders of one walk, by device and inode, so that a link back up ends the descent.
using TVisitedFolders = std::set<std::pair<dev_t, ino_t>>;

// Lets the listing's unique_ptr close the directory on every return path.
struct TDirCloser {
  void operator()(DIR* Dir) const { ::closedir(Dir); }
};

// Entry names in the file system's own order; nothing for a folder that cannot be listed.
std::vector<std::string> ListFolder(const std::string& Folder) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, TDirCloser> dir(::opendir(Folder.c_str()));
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  return names;
}

bool StatOf(const std::string& Path, struct stat& Info) { return ::stat(Path.c_str(), &Info) == 0; }

// A name starting with "." is hidden; that covers "." and ".." too.
bool IsHidden(const std::string& Name) { return !Name.empty() && Name.front() == '.'; }

void WalkFolder(const std::string& Folder, const TSettings& Settings, std::vector<std::string>& FileList,
                TVisitedFolders& Visited) {
  struct stat info{};
  // stat follows links, so a link to a folder already walked brings back a known device and inode
  // and is skipped, which ends loops.
  if (!StatOf(Folder, info) || !S_ISDIR(info.st_mode) || !Visited.emplace(info.st_dev, info.st_ino).second) return;
  const std::vector<std::string> names = ListFolder(Folder);
  // This folder's files are added before any subfolder's, in listing order; a refused file is
  // logged but does not stop the walk.
  for (const std::string& name : names) {
    const std::string path = Folder + "/" + name;
    if (StatOf(path, info) && S_ISREG(info.st_mode) && IsSupportedFile(path, Settings)) FileList.push_back(path);
  }
  if (!Settings.IncludeSubDir()) return;
  // Hidden subfolders are never entered, though hidden files in a walked folder are still checked.
  for (const std::string& name : names) {
    const std::string path = Folder + "/" + name;
    if (!IsHidden(name) && StatOf(path, info) && S_ISDIR(info.st_mode)) WalkFolder(path, Settings, FileList, Visited);
  }
}

}  // namespace

bool AddInputPath(const std::string& Path, const TSettings& Settings, std::vector<std::string>& FileList) {
  struct stat info{};
  if (!StatOf(Path, info)) return false;
  // A folder counts as accepted even when it yields no files.
  if (S_ISDIR(info.st_mode)) {
    AddDirectory(Path, Settings, FileList);
    return true;
  }
  // Opening a pipe or a device would wait for a writer that may never come.
  if (!S_ISREG(info.st_mode)) {
    LogWarn(Format("Not a regular file: %s", {Path}));
    return false;
  }
  if (!IsSupportedFile(Path, Settings)) return false;
  FileList.push_back(Path);
  return true;
}

void AddDirectory(const std::string& Folder, const TSettings& Settings, std::vector<std::string>& FileList) {
  TVisitedFolders visited;
  WalkFolder(Folder, Settings, FileList, visited);
}

bool IsSupportedFile(const std::string& Path, const TSettings& Settings) {
  const std::string ext = ExtractFileExt(Path);
  if (!Settings.DisableIL() && TextInArray(ext, PlatformExtensions)) return true;
  // The plugin check gets the extension without its dot; a file with no extension passes the empty
  // string.
  if (IsPluginExtension(ext.empty() ? ext : ext.substr(1))) return true;
  LogWarn(Format("Unsupported image format: %s", {Path}));
  return false;
}

TCommandLineResult ProcessCommandLine(const std::vector<std::string>& Arguments, TSettings& Settings,
                                      std::vector<std::string>& FileList, IBatchHost& Host) {
  TCommandLineResult result;
  FileList.clear();
  // Starts from the second argument; each path that adds nothing counts as not converted.
  for (size_t i = 1; i < Arguments.size(); ++i)
    if (!AddInputPath(Arguments[i], Settings, FileList)) ++result.NotConverted;
  // The size settings are checked before the run, and the run goes ahead whatever the check gives.
  result.SizesRefused = !SizeValuesValid(Host);
  result.NotConverted += ProcessFiles(Settings, FileList, Host);
  return result;
}

}  // namespace kestrune
