#include "shared_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kicklet {
namespace {

// Marks the object that holds this code (the module, or a test executable).
void anchor() {}

// The folders the dynamic linker would search for a library the object holding this code asks
// for: its run path with $ORIGIN filled in, LD_LIBRARY_PATH and the system folders. The search
// is spelled out because dlopen takes its caller's run path, and a runtime that wraps dlopen
// (AddressSanitizer's does) becomes that caller, so the module's own run path would be lost.
std::vector<std::string> searchPathsOfThisObject() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&anchor), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0 ||
      map == nullptr)
    return {};
  // The main program's entry has an empty name; null opens it.
  void* self = dlopen(map->l_name[0] != '\0' ? map->l_name : nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (self == nullptr) return {};
  std::vector<std::string> found;
  Dl_serinfo size{};
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
    // Allocated as max_align_t so that the header and the paths after it are aligned.
    const auto storage = std::make_unique<std::max_align_t[]>(
        (size.dls_size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    auto* paths = reinterpret_cast<Dl_serinfo*>(storage.get());
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, paths) == 0 && dlinfo(self, RTLD_DI_SERINFO, paths) == 0)
      for (unsigned i = 0; i < paths->dls_cnt; ++i)
        found.emplace_back(paths->dls_serpath[i].dls_name);
  }
  dlclose(self);
  return found;
}

}  // namespace

SharedLibrary::SharedLibrary(const char* soname, const char* name, LibraryError error)
    : _handle(nullptr), _name(name), _error(error) {
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
  // The first copy found that loads wins, as in the linker's own search; a copy that is there
  // but does not load names the failure unless a later one loads.
  std::string failure;
  for (const std::string& folder : searchPathsOfThisObject()) {
    const std::string path = folder + "/" + soname;
    if (access(path.c_str(), F_OK) != 0) continue;
    _handle = dlopen(path.c_str(), kFlags);
    if (_handle != nullptr) return;
    if (const char* why = dlerror(); why != nullptr && failure.empty()) failure = why;
  }
  // Already loaded, or in the linker's cache.
  _handle = dlopen(soname, kFlags);
  if (_handle == nullptr) {
    const char* why = dlerror();
    if (failure.empty()) failure = why ? why : "unknown error";
    std::rethrow_exception(_error(std::string("Could not load ") + _name + ": " + failure));
  }
}

void* SharedLibrary::address(const char* symbol) const {
  void* found = dlsym(_handle, symbol);
  if (found == nullptr)
    std::rethrow_exception(_error(std::string(_name) + " lacks " + symbol + "."));
  return found;
}

}  // namespace kicklet
