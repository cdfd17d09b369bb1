/*
 * Defines g_host, null until a host is installed.
 */
#include "host/host.h"

HostServices* g_host = nullptr;
