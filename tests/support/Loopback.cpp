#include "support/Loopback.h"

namespace vhtest {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

unsigned short FreePort() {
  Socket probe;
  sockaddr_in address = Loopback(0);
  if (probe.s == INVALID_SOCKET ||
      ::bind(probe.s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return 0;
  }
  int length = sizeof address;
  ::getsockname(probe.s, reinterpret_cast<sockaddr*>(&address), &length);
  return ::ntohs(address.sin_port);
}

bool Accepts(unsigned short port) {
  Socket client;
  sockaddr_in address = Loopback(port);
  return client.s != INVALID_SOCKET &&
         ::connect(client.s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace vhtest
