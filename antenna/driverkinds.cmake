# The kinds of driver library, one record each: every kind runs in a bridge program of its own kind. The one
# list from which the build makes the program's table of kinds (the generated antenna/driverkinds.h, read by
# antenna/driverchoice.cpp), names and builds the bridges, and from which the Windows scripts take the
# bridges' names (tools/windows/common.sh, bridge_file). Fields, separated by "|":
#   the kind (BridgeKind), its bridge program, the driver library it loads, that library's machine
#   (DllMachine: NotPe for a Linux library), the wine package its bridge needs on Linux, and how an
#   administrator installs that package.
set(TESSARO_DRIVER_KINDS
    "Windows32|tessaro-bridge.exe|velkor.dll|I386|wine32|dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32"
    "Windows64|tessaro-bridge64.exe|velkor.dll|X86_64|wine64|apt-get install wine wine64"
    "Native|tessaro-bridge|libvelkor.so|NotPe||")

# One field of a kind's record (KIND, BRIDGE, LIBRARY, MACHINE, WINE_PACKAGE, WINE_INSTALL) into out.
function(tessaro_driver_kind kind field out)
    set(fields KIND BRIDGE LIBRARY MACHINE WINE_PACKAGE WINE_INSTALL)
    list(FIND fields ${field} at)
    foreach(record IN LISTS TESSARO_DRIVER_KINDS)
        string(REPLACE "|" ";" values "${record}")
        list(GET values 0 name)
        if(name STREQUAL kind)
            list(GET values ${at} value)
            set(${out} "${value}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "no driver kind ${kind} in antenna/driverkinds.cmake")
endfunction()

# The kind whose library is of this machine, into out.
function(tessaro_driver_kind_of_machine machine out)
    foreach(record IN LISTS TESSARO_DRIVER_KINDS)
        string(REPLACE "|" ";" values "${record}")
        list(GET values 3 kindMachine)
        if(kindMachine STREQUAL machine)
            list(GET values 0 name)
            set(${out} ${name} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "no driver kind for the machine ${machine} in antenna/driverkinds.cmake")
endfunction()

tessaro_driver_kind(Native BRIDGE TESSARO_BRIDGE_NATIVE)
tessaro_driver_kind(Windows32 BRIDGE TESSARO_BRIDGE_WIN32)
tessaro_driver_kind(Windows64 BRIDGE TESSARO_BRIDGE_WIN64)
