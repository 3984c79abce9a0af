// A stand-in for a driver that calls setlocale, loaded by locale_guard_test.cpp with dlopen. It links
// nothing of ours: its setlocale is left for the loader to bind, as a real driver's is, to the
// program that loads it. Its calls run on the threads of that program, as a driver's do.
#include <clocale>
#include <cstring>

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

// setlocale as the library's own code calls it.
PROBE_EXPORT char* locale_probe_setlocale(int category, const char* locale) {
  return setlocale(category, locale);
}

// What the PostgreSQL driver does as it connects: sets LC_CTYPE and reads the name answered,
// while other connects on other threads may set another. True when the name reads as asked.
PROBE_EXPORT bool locale_probe_connect(const char* locale) {
  const char* answered = setlocale(LC_CTYPE, locale);
  return answered != nullptr && std::strcmp(answered, locale) == 0;
}
