// TCP on 127.0.0.1 for the tests that start the real server under Wine: Winsock for
// the length of a test, a socket that closes itself, a port nobody listens on, and
// whether a port accepts.
#pragma once

#include <winsock2.h>

namespace vhtest {

class Winsock {
 public:
  Winsock() { ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0; }
  ~Winsock() {
    if (ok) ::WSACleanup();
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
  bool ok = false;

 private:
  WSADATA data = {};
};

class Socket {
 public:
  Socket() : s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  ~Socket() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET s;
};

sockaddr_in Loopback(unsigned short port);
// A port of 127.0.0.1 that nobody listens on just now; 0 when none could be had.
unsigned short FreePort();
// Whether something listens on the port of 127.0.0.1.
bool Accepts(unsigned short port);

}  // namespace vhtest
