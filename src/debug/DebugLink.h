// The debugger link's side of the debugger server: the socket layer tells it when its one client
// connects or leaves and hands it the client's debugger packets. Empty until the link is built.
#pragma once
#include <cstdint>

class qzSocket;

void Debug_SetConnected(bool connected);
void Debug_HandlePacket(qzSocket* client, const uint8_t* packet, int32_t length);
