// Libraries that keep state for the life of the process and never free it, which the leak
// checker of the sanitizer build would report once per program: fontconfig's configuration (any
// program that renders text) and OpenSSL's per-thread and global state (Qt's TLS backend, which
// may still hold it on a network thread when the program ends). Only those libraries'
// allocations are excused.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libcrypto.so\n"
           "leak:libssl.so\n";
}
