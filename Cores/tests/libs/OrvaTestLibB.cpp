// A second library for the library-load tests.
extern "C" int TestLibraryValue() {
    return 2;
}
