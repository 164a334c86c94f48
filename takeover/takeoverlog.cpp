/*
 * Defines the logging category once for every file that includes the header; a second definition
 * would break linking.
 */
#include "takeover/takeoverlog.h"

Q_LOGGING_CATEGORY(lcTakeOver, "tessaro.takeover")
