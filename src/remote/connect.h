// The TCP connection to the configured server.
#pragma once

#include "config/config.h"
#include "core/error.h"
#include "platform/socket.h"

namespace encship {

// Tries each address of the host in turn, at most 30 seconds each, and
// returns the first connected socket. Logs a warning per failed attempt
// and its own error line.
Result<platform::Socket> connect_to_server(const Server& server);

}  // namespace encship
