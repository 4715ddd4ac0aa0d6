// Points LeakSanitizer at the ODBC suppressions file when a test binary is
// built with the sanitizers (LSAN_OPTIONS in the environment still wins).
// ULM_LSAN_ODBC_SUPP is the file's absolute path, set by CMake. The hook
// must be visible in the dynamic symbol table for the sanitizer runtime.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "suppressions=" ULM_LSAN_ODBC_SUPP;
}
