// Everything the check found, step by step, as plain data, and each step's verdict,
// judged once here: the check fills in the facts on Windows, Judge adds the verdicts,
// and the two writers only render them. Text is UTF-8 throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kiv/osdep/GetVHSharedDir.h"
#include "kiv/osdep/SharedLibrary.h"
#include "tools/vhsslcheck/audit/Permissions.h"
#include "tools/vhsslcheck/audit/SignatureVerdict.h"
#include "tools/vhsslcheck/findings/ChainRole.h"
#include "tools/vhsslcheck/module/PeImage.h"
#include "tools/vhsslcheck/server/ServerConfig.h"

namespace vh::vhsslcheck {

// A step's verdict: shown as "ok", "FAIL", "--" (not reached) or blank (a fact only).
enum class Mark { Fact, Ok, Fail, NotReached };

// One line of the report's steps, as both renderers print it: the verdict, what was
// checked, what was found, then notes and the fix, each a paragraph. A character
// kUnbroken stands for a space that a paragraph is not wrapped at (inside a path).
struct Step {
  Mark mark = Mark::Fact;
  std::string label;
  std::string detail;
  std::vector<std::string> notes;
  std::optional<std::string> fix;
};
inline constexpr char kUnbroken = '\x1f';

// One installer value as the module's locator read it (in the other view, as the module
// of the other size would).
struct RegistryValue {
  std::string name;
  bool present = false;
  std::optional<std::string> readProblem;  // there, but its data could not be read
  // The type and size in bytes of the data read; the text for the two string types,
  // the only ones the module reads.
  std::uint32_t type = 0;
  std::uint64_t size = 0;
  std::optional<std::string> text;
  // In the view the module reads: it takes the value's text, or the text of the error
  // it passes over.
  bool moduleReads = false;
  std::optional<std::string> moduleError;
  bool used = false;  // the shared directory came from this value
};

// A view of the registry, by the size of the module that reads the installer's key
// through it: each size reads its own.
enum class ViewSize { Bits32, Bits64 };

struct RegistryView {
  ViewSize bits = ViewSize::Bits32;
  bool used = false;  // the view the module reads
  bool keyPresent = false;
  std::optional<std::string> keyProblem;  // there, but cannot be opened
  std::vector<RegistryValue> values;
};

// What the module's locator made of one of its sources, in its order.
struct SourceReading {
  kiv::osdep::VHSharedDirSource source = kiv::osdep::VHSharedDirSource::SharedDirValue;
  bool reached = false;                   // the locator comes to it
  bool gave = false;                      // the shared directory came from it
  std::optional<std::string> read;        // what the source held
  std::optional<std::string> path;        // the directory it gives
  std::optional<std::string> passedOver;  // why the locator passes over it
};

struct Dependency {
  std::string name;
  std::string neededBy;  // the file name of the DLL that imports it
  // Where the search of the load found it ("library directory", "server directory",
  // "System32", ...); none when it was found nowhere.
  std::optional<std::string> foundIn;
  std::optional<std::string> path;     // where it was found, when it is a file there
  std::optional<std::string> problem;  // found, but unusable (another machine, not a DLL)
  bool usable = false;                 // verdict
  // The folder it lies in, and the folders the search looked in before.
  std::optional<std::string> folder;
  std::vector<std::string> searchedBefore;
};

enum class FileState { NotChecked, Missing, Directory, Unreadable, Present };

struct LoadResult {
  std::uint32_t error = 0;  // of the load that decided; 0: loaded
  std::string errorText;
  // The first load, with the search flags, was refused with ERROR_INVALID_PARAMETER
  // (a system without them), and the module's second load, with
  // LOAD_WITH_ALTERED_SEARCH_PATH, decided.
  bool retried = false;
  // The search of the load that decided, which the dependencies are looked for by.
  kiv::osdep::LibrarySearch search = kiv::osdep::LibrarySearch::BesideLibrary;
};

// How long the check waits for its child process to load the library and start it: a
// start that takes longer would not be a start, and a loaded machine under Wine starts
// a process in a few seconds.
inline constexpr int kLibraryWaitSeconds = 60;

// A start-up library that faulted, or did not finish, while the check's child process
// loaded it or called VHSSLINIT_Init: in the server it would end the server.
struct LibraryFault {
  enum class Stage { Load, Init } stage = Stage::Load;  // Load: its DllMain, or the loader
  std::uint32_t code = 0;              // the exception's; 0 when it did not finish in time
  std::optional<std::string> address;  // where, as 0x...
  std::optional<std::string> module;   // the file that address lies in
  bool timedOut = false;
  // The loader caught it (in DllMain), and the load failed with its own error.
  bool caught = false;
};

// The machine and format of a program, and those every library it loads must have.
struct Machine {
  std::uint16_t machine = 0;
  bool pe32Plus = false;
  bool fits(const PeImage& image) const {
    return image.valid() && image.machine == machine && image.pe32Plus == pe32Plus;
  }
};

// A Windows service that starts this server, as the service control manager holds it.
struct ServerService {
  std::string name;
  std::string displayName;
  std::string binaryPath;  // the command line the manager starts
  std::string account;     // the account it runs as, as the manager names it
  // The program the manager starts, as it reads the binary path, and its arguments.
  std::string program;
  std::vector<std::string> arguments;
  // Its program is this appweb.exe; false: another program that starts it (a manager).
  bool runsServer = true;
};

// Which start of the server the check judged: from its own folder (the default),
// in the folder --server-cwd names, or as the service that runs it.
enum class StartJudged { ServerFolder, ServerCwdOption, Service };

// The server's side: its program, its configuration's LoadModule line, and the module
// file it would load, found as the server finds it. Checked when the server folder
// holds appweb.exe or a configuration is named.
struct ServerFindings {
  std::optional<std::string> program;  // appweb.exe's path, when it is there
  std::optional<PeImage> programImage;
  // The server's working directory, against which it resolves its configuration's
  // relative paths: --server-cwd, else its own folder.
  std::string cwd;
  bool cwdGiven = false;
  // Its own folder and its working directory as it reads them, where that is another
  // folder (a character of the name that the ANSI code page writes with the byte 0x5C,
  // or lacks); empty where it reads them as they are.
  std::string serverDirAsServer;
  std::string cwdAsServer;
  // The built-in module folder, as the server's runtime holds it (else by its size).
  std::string binPrefix;
  bool binPrefixFromRuntime = false;
  bool confGiven = false;
  std::vector<std::string> confLooked;  // where the configuration was looked for, in order
  std::optional<std::string> conf;      // the file read
  std::optional<std::string> confError;
  ConfigScan scan;              // what the configuration says; the LoadModule line's texts in UTF-8
  bool namesOtherFile = false;  // the LoadModule line names a file other than mod_vhssl
  std::vector<std::string> moduleLooked;  // every path the server's search tries
  std::optional<std::string> module;      // the file it loads (a full path)
  // A relative path the search found (the bare name in the working directory, a
  // relative LoadModulePath), which the system's loader looks for in its own order, and
  // each place it looks, up to the one it loads: the program's folder first.
  std::optional<std::string> moduleFound;
  std::vector<std::string> loaderLooked;
  std::optional<PeImage> moduleImage;
  bool exportsEntry = false;  // maVhSslInitModuleInit

  // How the server is started: every service of this appweb.exe, the start judged
  // and, for a service, which one and the configuration its --config names.
  std::vector<ServerService> services;
  std::optional<std::string> servicesError;  // the service control manager could not be asked
  StartJudged start = StartJudged::ServerFolder;
  std::optional<std::size_t> serviceJudged;  // in `services`
  bool confFromService = false;
  // What of the start this tool cannot model (a manager's, arguments it does not know):
  // the verdict is then not known.
  std::optional<std::string> startUnknown;
};

// One link of the load chain whose owner and DACL were read: who may change it.
struct ChainObject {
  std::string path;  // a file or folder as the system names it; a key as regedit shows it
  std::vector<ObjectRole> roles;  // what it is to the load, each way it was met (RoleText)
  ObjectKind kind = ObjectKind::Folder;
  FolderUse use = FolderUse::OnTheWay;
  std::optional<SecurityFacts> security;
  std::optional<std::string> readError;  // the system would not give it

  // Verdict: every principal that may change it, each with its name and its fix.
  struct Finding {
    Writer writer;
    std::string name;  // the account's name, or its SID when it has none here
    std::string fix;
  };
  std::vector<Finding> writers;
};

struct PermissionFindings {
  bool checked = false;
  // The accounts trusted besides SYSTEM, Administrators and TrustedInstaller: the
  // account of the service whose start is judged, and this tool's own when it runs as
  // an administrator.
  std::vector<std::string> administrators;
  std::vector<ChainObject> objects;                        // in the order of the load
  std::vector<std::pair<std::string, std::string>> names;  // SID, account name
};

// The two DLLs whose signatures are read: the module and the start-up library.
enum class SignedFile { Module, Library };
// "mod_vhssl.dll", "vhsslinit.dll".
const char* FileNameOf(SignedFile file);

// The Authenticode signature of one of the two DLLs.
struct SignatureFinding {
  std::string file;  // its path
  SignedFile role = SignedFile::Library;
  std::uint32_t trustResult = 0;      // WinVerifyTrust's
  std::optional<std::string> signer;  // the signer's certificate's subject
  SignatureReading reading;           // verdict
};

struct Verdicts {
  Mark program = Mark::NotReached;
  Mark conf = Mark::NotReached;
  Mark confRead = Mark::NotReached;  // the server reads it to its end
  Mark loadModule = Mark::NotReached;
  Mark listen = Mark::NotReached;  // it listens once it has started the modules
  Mark module = Mark::NotReached;
  Mark moduleMachine = Mark::NotReached;
  Mark moduleEntry = Mark::NotReached;
  Mark bitness = Mark::NotReached;  // the tool's against the server's
  Mark sharedDir = Mark::NotReached;
  Mark libraryPath = Mark::NotReached;
  Mark file = Mark::NotReached;
  Mark machine = Mark::NotReached;
  Mark dependencies = Mark::NotReached;
  Mark load = Mark::NotReached;
  Mark symbol = Mark::NotReached;
  Mark init = Mark::NotReached;
  Mark permissions = Mark::NotReached;
  Mark signatures = Mark::NotReached;
};

struct Findings {
  // The tool itself.
  std::string version;
  std::string commit;  // empty when not known
  Machine tool;
  std::string serverDir;
  bool serverDirGiven = false;

  // kernel32 has AddDllDirectory: the system has the loader's search flags (Windows 8,
  // or 7 / Server 2008 R2 with KB2533623).
  bool searchFlags = true;

  std::optional<ServerFindings> server;

  std::vector<RegistryView> views;  // the view the module reads first
  std::vector<SourceReading> sources;

  // The shared directory, chosen by the module's own locator, and its source; or the
  // locator's error.
  std::optional<std::string> sharedDir;
  std::optional<kiv::osdep::VHSharedDirSource> source;
  std::optional<std::string> sharedDirError;
  bool sharedDirChanged = false;  // the ANSI code page could not hold it unchanged
  // The server's byte join could not read it (a character replaced, or one written with
  // a byte that reads as ASCII), so the module joined over UTF-16.
  bool joinedInUtf16 = false;
  bool ansiLookalike = false;  // why: a byte that reads as ASCII, not a replacement

  // The path the module hands the loader, after the server's join and the ".dll".
  std::optional<std::string> libraryPath;
  bool pathFullyQualified = false;
  // The server's join made the leading pair of a network name (\\server\share) one
  // separator, as the join itself says.
  bool networkNameCollapsed = false;

  // The file at that path.
  FileState file = FileState::NotChecked;
  std::uint64_t fileSize = 0;
  std::optional<std::string> fileError;
  std::optional<PeImage> image;  // read when the file could be

  std::optional<std::vector<Dependency>> dependencies;  // every DLL looked for

  std::optional<LoadResult> load;  // the real load, with the module's search
  // Looked up once loaded: found, or the text the module would log.
  std::optional<bool> symbolFound;
  std::optional<std::string> symbolError;
  bool initRequested = false;     // --init
  std::optional<int> initResult;  // VHSSLINIT_Init's, when called
  std::optional<LibraryFault> fault;

  PermissionFindings permissions;
  std::vector<SignatureFinding> signatures;

  bool libraryStarts = false;  // the module's steps all passed
  // The text after the log line's prefix that the server's log would show; none
  // when the module would start or the outcome is unknown.
  std::optional<std::string> expectedLogText;

  // Verdicts, set by Judge. The machine the libraries must have: the server's, or this
  // tool's when the server's program is not known.
  Machine serverMachine;
  bool machineMatches = false;  // vhsslinit.dll's
  Verdicts verdicts;
  std::vector<Step> steps;  // in the report's order
  // What to do about a value the module refuses or does not read, in plain words: a
  // REG_EXPAND_SZ with %...%, a value only in the 64-bit view, a value in quotes, a UNC
  // directory that the server's join collapses.
  std::vector<std::string> hints;
  bool serverLoadsModule = true;  // no step of the server's side failed
  // The server's side has a construct this tool does not model: the verdict is not
  // known, and says why.
  std::optional<std::string> unknown;
  bool serverChecked = true;  // false with --no-server
  // The module would start: its steps passed and the server's side failed nowhere.
  bool wouldStart = false;
  // Nobody but the administrators may change the chain, and no signature is damaged.
  bool chainSafe = true;
  // Every step passed: the tool's exit code 0.
  bool passed = false;
};

// "PE32, i386"; "32" or "64".
std::string Kind(const Machine& machine);
std::string Bits(bool pe32Plus);

// The machine the libraries must have, as Judge sets it in serverMachine: the server's
// program's when that is known, else this tool's.
Machine ServerMachine(const Findings& findings);

// "cgiHandler (mod_cgi, line 3) and espHandler (mod_esp, line 4)": the other modules
// the server loads before ours.
std::string ModulesBefore(const ConfigScan& scan);

// Sets every verdict from the facts, and the steps.
void Judge(Findings& findings);
// "faulted with exception 0xC0000005 at 0x6A001234 in C:\...\vhsslinit.dll", or that it
// did not finish in time.
std::string FaultText(const LibraryFault& fault);

// The entry point the server calls in the module.
inline constexpr const char* kModuleEntry = "maVhSslInitModuleInit";

// A place of the loader's search by its names: where a dependency was found (the
// report's foundIn), where one was not ("beside the library"), and in a list of the
// places searched ("the library's folder").
struct PlaceNames {
  const char* foundIn;
  const char* where;
  const char* listed;
};
const PlaceNames& NamesOf(kiv::osdep::SearchPlace place);

// A view by its names: as the report names it ("32-bit"), and as the size of the module
// that reads it and reg's /reg: switch take it ("32").
struct ViewNames {
  const char* view;
  const char* bits;
};
const ViewNames& NamesOf(ViewSize view);

// The installer's key as the module opens it below HKEY_LOCAL_MACHINE
// ("Software\Varnholt\Common\Installer"), and a value's name, in ASCII.
std::string InstallerKeyPath();
std::string Ascii(const char16_t* name);

// "REG_SZ", "REG_DWORD", ... or "type 1234".
std::string RegistryTypeName(std::uint32_t type);
// "VHSHAREDDIR", "VHDIR", "the Program Files folder", or "no source".
const char* SourceName(const std::optional<kiv::osdep::VHSharedDirSource>& source);
const char* FileStateName(FileState state);
// The name an account has in the findings: the one looked up, a well-known one, or
// the SID itself.
std::string AccountName(const PermissionFindings& permissions, const std::string& sid);

}  // namespace vh::vhsslcheck
