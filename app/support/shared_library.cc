#include "shared_library.h"

#include <dlfcn.h>

namespace kicklet {

SharedLibrary::SharedLibrary(const char* soname, const char* name, LibraryError error)
    : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)), name_(name), error_(error) {
  if (handle_ == nullptr) {
    const char* why = dlerror();
    std::rethrow_exception(
        error_(std::string("Could not load ") + name_ + ": " + (why ? why : "unknown error")));
  }
}

void* SharedLibrary::address(const char* symbol) const {
  void* found = dlsym(handle_, symbol);
  if (found == nullptr)
    std::rethrow_exception(error_(std::string(name_) + " lacks " + symbol + "."));
  return found;
}

}  // namespace kicklet
