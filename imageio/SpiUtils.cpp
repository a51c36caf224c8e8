/*
 * Keeps a process-wide table from file extension to decoder module, filled during static
 * initialisation by scanning the executable's folder for "*.sph" files in sorted order. Each
 * module is opened, its version text is compared, and its format texts are split into extensions;
 * a later module takes over an extension an earlier one registered, in any case.
 * LoadPictureByPlugin looks the file's extension up, serialises calls per module path, reopens the
 * module, and calls GetPicture. It then frees the returned blocks after decoding them into the
 * bitmap. Each failed step returns early without raising.
 */
#include "imageio/SpiUtils.h"

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "imageio/SpiPlugin.h"
#include "codecs/Dib.h"
#include "platform/Errors.h"
#include "platform/Process.h"
#include "platform/TextFiles.h"

namespace kestrune {
namespace {

// Four characters of version text and the NUL.
constexpr int VersionBufferSize = 5;
constexpr int InfoBufferSize = 256;
// A module that answers every number would keep the scan going for ever.
constexpr int MaxFormatsPerModule = 256;

// ASCII letters only; bytes of multibyte UTF-8 pass through unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// "*" any run, "?" one character, letters in any case.
bool MatchesMask(const char* name, const char* mask) {
  if (*mask == '\0') return *name == '\0';
  // A "*" first tries matching nothing, then swallows one character and tries again; for example,
  // "A.SPH" against "*.sph" matches once the star has taken "A".
  if (*mask == '*') return MatchesMask(name, mask + 1) || (*name != '\0' && MatchesMask(name + 1, mask));
  if (*name == '\0') return false;
  return (*mask == '?' || LowerAscii(*mask) == LowerAscii(*name)) && MatchesMask(name + 1, mask + 1);
}

struct TModuleCloser {
  void operator()(void* module) const { dlclose(module); }
};
using TModule = std::unique_ptr<void, TModuleCloser>;

TModule LoadModule(const std::string& path) { return TModule(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)); }

template <typename TProc>
TProc FindProc(const TModule& module, const char* name) {
  return reinterpret_cast<TProc>(dlsym(module.get(), name));
}

// Texts are read from zeroed buffers and only up to their length, whatever the module wrote.
std::string GetPluginApiVersion(SpiGetPluginInfoProc getInfo) {
  char buffer[VersionBufferSize] = {};
  getInfo(0, buffer, VersionBufferSize);
  // At most four characters are kept even if the module filled all five bytes with no NUL.
  return std::string(buffer, strnlen(buffer, VersionBufferSize - 1));
}

std::string GetPluginInfoText(SpiGetPluginInfoProc getInfo, int index) {
  char buffer[InfoBufferSize] = {};
  getInfo(index, buffer, InfoBufferSize);
  // A module that fills all 256 bytes without a NUL still gives a 256-byte text, not an overrun.
  return std::string(buffer, strnlen(buffer, InfoBufferSize));
}

std::string ExtensionOf(const std::string& fileName) {
  const std::string name = std::filesystem::path(fileName).filename().string();
  const size_t dot = name.find_last_of('.');
  // Only the last name component is searched, and the dot is dropped: "a.tar.xyz" gives "xyz", and
  // a name without a dot gives an empty text.
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

const TPluginEntry* FindEntry(const TPluginList& list, const std::string& ext) {
  const auto it = std::find_if(list.begin(), list.end(), [&ext](const TPluginEntry& e) { return SameText(e.Extension, ext); });
  return it == list.end() ? nullptr : &*it;
}

struct TFreeBlock {
  void operator()(void* block) const { std::free(block); }
};
using TBlock = std::unique_ptr<void, TFreeBlock>;

// The module's two blocks become the bitmap's picture only when they agree with each other
// and the pixel cap; the sizes the allocator reports bound every read.
void TransferPicture(const TBlock& info, const TBlock& bits, TBitmap& bitmap) {
  // Either block missing means nothing is decoded; the callers' TBlock owners still free whichever
  // block exists.
  if (!info || !bits) return;
  try {
    // malloc_usable_size is at least the size the module asked for, and may be larger.
    DecodeDibBlocks(static_cast<const uint8_t*>(info.get()), malloc_usable_size(info.get()),
                    static_cast<const uint8_t*>(bits.get()), malloc_usable_size(bits.get()), bitmap);
  } catch (const EKestruneError&) {
    // a bad picture counts as a failed decode
  }
}

}  // namespace

// A function-local static exists by the time PluginsScanned's initialiser calls it, whatever the
// order in which units are initialised.
TPluginList& PluginList() {
  static TPluginList list;
  return list;
}

bool IsPluginExtension(const std::string& Ext) { return FindEntry(PluginList(), Ext) != nullptr; }

std::string CleanExtension(const std::string& Item) {
  std::string text = Item;
  // Every "*." is removed, then leading and trailing bytes up to space are trimmed: " *.JPG "
  // gives "JPG".
  for (size_t at; (at = text.find("*.")) != std::string::npos;) text.erase(at, 2);
  const auto blank = [](unsigned char c) { return c <= ' '; };
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

void RegisterExtensions(const std::string& Path, const std::string& Filter, TPluginList& List) {
  for (const std::string& item : SplitLines(Filter, ';')) {
    const std::string ext = CleanExtension(item);
    // The match ignores case, so "JPG" from a.sph followed by "jpg" from b.sph leaves one entry
    // {"jpg", b.sph}.
    auto it = std::find_if(List.begin(), List.end(), [&ext](const TPluginEntry& e) { return SameText(e.Extension, ext); });
    if (it != List.end()) {
      *it = {ext, Path};
    } else {
      List.push_back({ext, Path});
    }
  }
}

void RegisterPlugin(const std::string& Path, const std::string& Version, TPluginList& List) {
  // The module is open only while its texts are read; TModule closes it on every return.
  const TModule module = LoadModule(Path);
  if (!module) return;
  const auto getInfo = FindProc<SpiGetPluginInfoProc>(module, "GetPluginInfo");
  if (!getInfo || GetPluginApiVersion(getInfo) != Version) return;
  // Asks numbers 2, 4, up to 512 and stops at the first empty text.
  for (int format = 1; format <= MaxFormatsPerModule; ++format) {
    const std::string text = GetPluginInfoText(getInfo, 2 * format);
    if (text.empty()) break;
    RegisterExtensions(Path, text, List);
  }
}

void FindFiles(const std::string& Folder, const std::string& Mask, std::vector<std::string>& List) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, a missing or unreadable folder gives an empty scan instead of
  // throwing at construction.
  for (const auto& entry : std::filesystem::directory_iterator(Folder, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code statError;
    // An entry whose type cannot be read counts as not regular.
    if (MatchesMask(name.c_str(), Mask.c_str()) && entry.is_regular_file(statError)) names.push_back(name);
  }
  // Sorting makes registration order, and so which module wins a shared extension, the same on
  // every run.
  std::sort(names.begin(), names.end());
  const std::string prefix = Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
  for (const std::string& name : names) List.push_back(prefix + name);
}

void LoadPlugins(const std::string& Folder, const std::string& Mask, const std::string& Version, TPluginList& List) {
  std::vector<std::string> modules;
  FindFiles(Folder, Mask, modules);
  for (const std::string& path : modules) RegisterPlugin(path, Version, List);
}

void LoadDefaultPlugins() {
  const std::string folder = ExecutableFolder();
  // An empty folder is skipped so that the scan never falls back to the current directory.
  if (!folder.empty()) LoadPlugins(folder, "*.sph", SPI_PLUGIN_VERSION, PluginList());
}

namespace {

// A module is not known to be safe on several threads: one decode per module at a time.
std::mutex& ModuleLock(const std::string& Path) {
  static std::mutex guard;
  // Map nodes never move and are never erased, so the returned reference stays valid after guard
  // is released.
  static std::map<std::string, std::mutex> locks;
  std::lock_guard lock(guard);
  return locks[Path];
}

}  // namespace

void LoadPictureByPlugin(const std::string& FileName, TBitmap& Bitmap) {
  const TPluginEntry* entry = FindEntry(PluginList(), ExtensionOf(FileName));
  if (!entry) return;
  // The lock spans opening, decoding and closing the module.
  std::lock_guard moduleLock(ModuleLock(entry->ModulePath));
  const TModule module = LoadModule(entry->ModulePath);
  if (!module) return;
  const auto getPicture = FindProc<SpiGetPictureProc>(module, "GetPicture");
  if (!getPicture) return;
  void* info = nullptr;
  void* bits = nullptr;
  // Offset 0, flags 0 and no progress callback, as the interface promises modules.
  const int result = getPicture(FileName.c_str(), 0, 0, &info, &bits, nullptr, 0);
  if (result != 0) return;
  // Ownership is taken only after success; both blocks are freed when these go out of scope, after
  // TransferPicture.
  const TBlock infoBlock(info), bitsBlock(bits);
  TransferPicture(infoBlock, bitsBlock, Bitmap);
}

namespace {

// The unit's initialisation: the list is filled before the program's main code runs.
const bool PluginsScanned = (LoadDefaultPlugins(), true);

}  // namespace

}  // namespace kestrune
