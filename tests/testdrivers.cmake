# The drivers of tests/testdriver.cpp that misbehave, each built with TESSARO_TEST_DRIVER_<VARIANT>: the one
# list for the tests' own build and for the Windows bridges' project (antenna/bridge).
# Any library: one that lacks ReadAnt, one that writes 4 KB of reply.
set(TESSARO_LIBRARY_TEST_DRIVERS noreadant overrun)
# Run by a bridge: one that crashes, hangs (at once, or after five rings), exits, prints while it loads or at every call, writes 256 KB
# to standard error at every call, ends or crashes its process while it loads. (Beside them missingdep, built with the library it imports.)
set(TESSARO_BRIDGE_TEST_DRIVERS crash hang hanglater exit printload printread flood exitload crashload)
# The native bridge alone: one that forks a child that lingers, one that changes its group and then hangs,
# one that overflows its stack.
set(TESSARO_NATIVE_TEST_DRIVERS fork setegid stackoverflow)
# Windows alone: DllMain refuses, a message box at a call, one while the DLL loads (at once, or after half a
# second), a child process (rundll32 on the DLL itself) started with the bridge's handles that lingers, the
# same child with a ring and then a call that never returns, one that lets the system show its crash window (error mode
# 0, no exception filter) and crashes at its next call.
set(TESSARO_WINDOWS_TEST_DRIVERS initfail window windowload windowlateload child childhang errormode)
