// Exports only ReadAntenna, unmangled, so a lookup of ReadAnt here finds nothing.
extern "C" __attribute__((visibility("default"))) int ReadAntenna()
{
    return 0;
}
