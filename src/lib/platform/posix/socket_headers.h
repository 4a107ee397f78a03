#pragma once
// The system headers of the shared socket code (socket.cpp), POSIX side.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace px::platform::os {
using Native = int;
}  // namespace px::platform::os
