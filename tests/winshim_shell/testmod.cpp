// A loadable module for the LoadLibraryA tests.
extern "C" __attribute__((visibility("default"))) int TestModuleAnswer() { return 42; }
