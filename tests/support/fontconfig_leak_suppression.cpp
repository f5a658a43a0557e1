// Fontconfig keeps its configuration for the life of the process and frees it never; the leak
// checker of the sanitizer build reports that once per program that renders text. Only that
// library's allocations are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
