# The bridge program of each driver kind, by file name: the one list the build, the program (through the
# generated antenna/bridgenames.h), the Windows package and its smoke test read.
set(TESSARO_BRIDGE_NATIVE tessaro-bridge)
set(TESSARO_BRIDGE_WIN32 tessaro-bridge.exe)
set(TESSARO_BRIDGE_WIN64 tessaro-bridge64.exe)
