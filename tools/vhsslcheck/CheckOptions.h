// What the administrator asks the check to look at: the command line's options.
#pragma once

#include <string>

namespace vh::vhsslcheck {

struct Options {
  // The server's directory, searched for dependencies as the loader searches the
  // directory of the program that loads the module. Empty: this tool's own.
  std::wstring serverDir;
  // The server's configuration file. Empty: where the server looks for it.
  std::wstring conf;
  // The server's working directory. Empty: the server's directory.
  std::wstring serverCwd;
  // Check the module's steps alone, with no server.
  bool noServer = false;
  // Call VHSSLINIT_Init once the library is loaded.
  bool callInit = false;
};

}  // namespace vh::vhsslcheck
