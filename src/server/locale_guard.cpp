// setlocale for the whole agent, the drivers it loads included: they bind to it, as the program
// exports it.
//
// The PostgreSQL driver sets LC_CTYPE from the environment at each connect and reads the name
// setlocale answers. The C library frees a category's name (and the composite name of all of
// them) when a later call replaces it, so two connects on two threads read freed memory, and
// their calls into the C library's locale tables overlap. Here the calls are made one at a time,
// and each answer is a copy of the name that is never freed: the names a process uses are few.
// A fork waits for the lock and leaves it free in the child, whose only thread would otherwise
// find it held by a thread it does not have and hang at its first setlocale.
#include <dlfcn.h>
#include <pthread.h>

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

// The fork handlers: the thread that forks holds the lock across the fork, so no other thread is
// inside the C library's setlocale or our names as the child is made; each side then lets it go.
void take_before_fork() ACQUIRE(gLocaleMu) { gLocaleMu.lock(); }
void free_after_fork() RELEASE(gLocaleMu) { gLocaleMu.unlock(); }

// Before main, while the program has one thread; the C library's setlocale is looked up here too,
// so that no fork finds another thread inside that first look-up (a static's initialisation).
__attribute__((constructor)) void free_lock_across_fork() {
  pthread_atfork(take_before_fork, free_after_fork, free_after_fork);
  real_setlocale();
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
