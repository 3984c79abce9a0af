// setlocale for the whole agent, the drivers it loads included: they bind to it, as the program
// exports it.
//
// The PostgreSQL driver sets LC_CTYPE from the environment at each connect and reads the name
// setlocale answers. The C library frees a category's name (and the composite name of all of
// them) when a later call replaces it, so two connects on two threads read freed memory, and
// their calls into the C library's locale tables overlap. Here the calls are made one at a time,
// and each answer is a copy of the name that is never freed: the names a process uses are few.
#include <dlfcn.h>

#include <cstring>
#include <set>
#include <string>

#include "thread_annotations.h"

namespace {

vyr::Mutex gLocaleMu;
// Every name answered so far; its strings never move or go (node-based, never erased).
std::set<std::string>* gLocaleNames GUARDED_BY(gLocaleMu) = nullptr;

using SetlocaleFn = char* (*)(int, const char*);

SetlocaleFn real_setlocale() {
  static const SetlocaleFn real = reinterpret_cast<SetlocaleFn>(dlsym(RTLD_NEXT, "setlocale"));
  return real;
}

}  // namespace

extern "C" char* setlocale(int category, const char* locale) {
  SetlocaleFn real = real_setlocale();
  if (real == nullptr) return nullptr;
  vyr::MutexLock lock(gLocaleMu);
  char* name = real(category, locale);
  if (name == nullptr) return nullptr;
  try {
    if (gLocaleNames == nullptr) gLocaleNames = new std::set<std::string>;
    return const_cast<char*>(gLocaleNames->insert(name).first->c_str());
  } catch (...) {
    return name;  // no memory for a copy: the C library's own, as without this guard
  }
}
