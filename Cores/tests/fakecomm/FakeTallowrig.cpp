// An empty library that only has to be loaded under its name.
extern "C" int FakeTallowrig_Loaded() {
    return 1;
}
