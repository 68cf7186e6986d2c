// A library for the library-load tests: it tells which one it is.
extern "C" int TestLibraryValue() {
    return 1;
}
