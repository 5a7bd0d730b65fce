// A real shared library without the plug-in entry points, for the host's
// missing-export case (a copy of one of our own libraries would load that
// library twice into the process).
extern "C" __attribute__((visibility("default"))) int pay_test_noexports() { return 0; }
