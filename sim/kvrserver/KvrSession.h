// One connection of the server: reads the request, sends the file (or the fault) in
// blocks and reads the result message, each step under its deadline (KvrSession.cpp).
#pragma once

#include <memory>
#include <string>

#include "KvrServerImpl.h"

namespace kvr {

// A connection just accepted, the nth since the start; it tells the server when it ends.
std::shared_ptr<Session> MakeSession(Server::Impl& server, tcp::socket socket, std::string peer, int nth);
// Starts reading the request.
void StartSession(Session& session);
// Ends the connection without a word, as the server stops.
void CutSession(Session& session);

}  // namespace kvr
