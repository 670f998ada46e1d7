// The service control manager of this machine: an in-memory database of services,
// with the buffer rules and statuses Windows documents for the calls that read it.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "internal.h"

namespace {

using winapi::detail::FoldAscii;
using winapi::detail::Lock;
using winapi::detail::ShouldFail;
using winapi::detail::StateMutex;
using winapi::testing::Call;

struct Service {
  std::u16string name;
  std::u16string displayName;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD startType = SERVICE_DEMAND_START;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  std::u16string binaryPath;
  std::u16string group;
  std::u16string dependencies;  // each name ends in a NUL, as the list is passed
  std::u16string account;
  bool markedForDelete = false;
  unsigned handles = 0;  // open service handles: a service marked for delete goes with the last
};

// The largest buffer EnumServicesStatusExW fills, as documented: more is not used.
constexpr DWORD kEnumBufferLimit = 256 * 1024;

}  // namespace

struct SC_HANDLE__ {
  bool manager;
  DWORD access;
  std::shared_ptr<Service> service;  // a service handle's
};

namespace {

struct Database {
  // By folded name, which is also the order EnumServicesStatusExW lists them in.
  std::map<std::u16string, std::shared_ptr<Service>> services;
  std::unordered_set<SC_HANDLE__*> open;
};

Database& TheDatabase() {
  static auto* database = new Database;
  return *database;
}

bool Fail(DWORD error) {
  ::SetLastError(error);
  return false;
}

SC_HANDLE__* Valid(SC_HANDLE handle, bool manager) {
  Database& db = TheDatabase();
  if (handle == nullptr || db.open.count(handle) == 0 || handle->manager != manager) return nullptr;
  return handle;
}

std::size_t Units(const std::u16string& text) { return text.size() + 1; }

// Copies `text` with its NUL to the end of the strings packed at the buffer's end.
LPWSTR Pack(BYTE* buffer, std::size_t& stringsAt, const std::u16string& text) {
  const std::size_t bytes = Units(text) * sizeof(WCHAR);
  stringsAt -= bytes;
  std::memcpy(buffer + stringsAt, text.c_str(), bytes);
  return reinterpret_cast<LPWSTR>(buffer + stringsAt);
}

SC_HANDLE Open(std::shared_ptr<Service> service, DWORD access) {
  auto* handle = new SC_HANDLE__{false, access, std::move(service)};
  ++handle->service->handles;
  TheDatabase().open.insert(handle);
  return handle;
}

bool Listed(const Service& s, DWORD type, DWORD state, LPCWSTR group) {
  if ((s.type & type) == 0) return false;
  // Every service here is stopped: SERVICE_INACTIVE and SERVICE_STATE_ALL list it.
  if ((state & SERVICE_INACTIVE) == 0) return false;
  return group == nullptr || FoldAscii(s.group) == FoldAscii(group);
}

std::size_t EntryBytes(const Service& s) {
  return sizeof(ENUM_SERVICE_STATUS_PROCESSW) +
         (Units(s.name) + Units(s.displayName)) * sizeof(WCHAR);
}

}  // namespace

extern "C" {

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desired) {
  Lock lock(StateMutex());
  DWORD forced = 0;
  if (ShouldFail(Call::OpenSCManager, &forced)) {
    ::SetLastError(forced);
    return nullptr;
  }
  // This machine only: another one's manager is not reachable from here.
  if (machineName != nullptr && machineName[0] != 0) {
    ::SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (databaseName != nullptr &&
      FoldAscii(std::u16string(databaseName)) != FoldAscii(SERVICES_ACTIVE_DATABASEW)) {
    ::SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  auto* handle = new SC_HANDLE__{true, desired, nullptr};
  TheDatabase().open.insert(handle);
  ::SetLastError(ERROR_SUCCESS);
  return handle;
}

// Lists the matching services by name from the resume point: as many as fit, and
// with ERROR_MORE_DATA the bytes the rest need and the point to resume at.
BOOL WINAPI EnumServicesStatusExW(SC_HANDLE manager, SC_ENUM_TYPE infoLevel, DWORD serviceType,
                                  DWORD serviceState, LPBYTE services, DWORD bufSize,
                                  LPDWORD bytesNeeded, LPDWORD servicesReturned,
                                  LPDWORD resumeHandle, LPCWSTR groupName) {
  Lock lock(StateMutex());
  DWORD forced = 0;
  if (ShouldFail(Call::EnumServices, &forced)) return Fail(forced);
  SC_HANDLE__* handle = Valid(manager, true);
  if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if ((handle->access & SC_MANAGER_ENUMERATE_SERVICE) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (infoLevel != SC_ENUM_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL);
  // The pointers the call writes through are required, as its RPC stub checks.
  if (bytesNeeded == nullptr || servicesReturned == nullptr) return Fail(RPC_X_NULL_REF_POINTER);
  if ((services == nullptr && bufSize > 0) ||
      (serviceType & (SERVICE_WIN32 | SERVICE_DRIVER)) == 0 || serviceState == 0 ||
      (serviceState & ~SERVICE_STATE_ALL) != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::vector<const Service*> listed;
  for (const auto& [key, service] : TheDatabase().services) {
    if (Listed(*service, serviceType, serviceState, groupName)) listed.push_back(service.get());
  }
  const std::size_t from = resumeHandle != nullptr ? *resumeHandle : 0;
  const std::size_t room = std::min(bufSize, kEnumBufferLimit);
  std::size_t fit = 0;
  std::size_t used = 0;
  for (std::size_t i = from; i < listed.size() && used + EntryBytes(*listed[i]) <= room; ++i) {
    used += EntryBytes(*listed[i]);
    ++fit;
  }
  // The entries first, their strings packed from the end of what they take.
  std::size_t stringsAt = used;
  for (std::size_t k = 0; k < fit; ++k) {
    const Service& s = *listed[from + k];
    ENUM_SERVICE_STATUS_PROCESSW entry{};
    entry.lpServiceName = Pack(services, stringsAt, s.name);
    entry.lpDisplayName = Pack(services, stringsAt, s.displayName);
    entry.ServiceStatusProcess.dwServiceType = s.type;
    entry.ServiceStatusProcess.dwCurrentState = SERVICE_STOPPED;
    std::memcpy(services + k * sizeof entry, &entry, sizeof entry);
  }
  *servicesReturned = static_cast<DWORD>(fit);
  std::size_t rest = 0;
  for (std::size_t i = from + fit; i < listed.size(); ++i) rest += EntryBytes(*listed[i]);
  *bytesNeeded = static_cast<DWORD>(rest);
  if (rest > 0) {
    if (resumeHandle != nullptr) *resumeHandle = static_cast<DWORD>(from + fit);
    return Fail(ERROR_MORE_DATA);
  }
  if (resumeHandle != nullptr) *resumeHandle = 0;
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desired) {
  Lock lock(StateMutex());
  if (Valid(manager, true) == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (serviceName == nullptr || serviceName[0] == 0) {
    ::SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  Database& db = TheDatabase();
  const auto found = db.services.find(FoldAscii(std::u16string(serviceName)));
  if (found == db.services.end()) {
    ::SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  ::SetLastError(ERROR_SUCCESS);
  return Open(found->second, desired);
}

// The configuration and its strings in one buffer; too small a one gives
// ERROR_INSUFFICIENT_BUFFER and the size that would do.
BOOL WINAPI QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize,
                                LPDWORD bytesNeeded) {
  Lock lock(StateMutex());
  DWORD forced = 0;
  if (ShouldFail(Call::QueryServiceConfig, &forced)) return Fail(forced);
  SC_HANDLE__* handle = Valid(service, false);
  if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if ((handle->access & SERVICE_QUERY_CONFIG) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (bytesNeeded == nullptr) return Fail(RPC_X_NULL_REF_POINTER);
  const Service& s = *handle->service;
  const std::size_t strings = Units(s.binaryPath) + Units(s.group) + s.dependencies.size() + 1 +
                              Units(s.account) + Units(s.displayName);
  const std::size_t needed = sizeof(QUERY_SERVICE_CONFIGW) + strings * sizeof(WCHAR);
  *bytesNeeded = static_cast<DWORD>(needed);
  if (config == nullptr || bufSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* buffer = reinterpret_cast<BYTE*>(config);
  std::size_t stringsAt = needed;
  QUERY_SERVICE_CONFIGW out{};
  out.dwServiceType = s.type;
  out.dwStartType = s.startType;
  out.dwErrorControl = s.errorControl;
  out.lpBinaryPathName = Pack(buffer, stringsAt, s.binaryPath);
  out.lpLoadOrderGroup = Pack(buffer, stringsAt, s.group);
  out.lpDependencies = Pack(buffer, stringsAt, s.dependencies);  // its own NUL ends the list
  out.lpServiceStartName = Pack(buffer, stringsAt, s.account);
  out.lpDisplayName = Pack(buffer, stringsAt, s.displayName);
  std::memcpy(config, &out, sizeof out);
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                                DWORD desired, DWORD serviceType, DWORD startType,
                                DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                                LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                                LPCWSTR password) {
  (void)tagId;
  (void)password;
  Lock lock(StateMutex());
  SC_HANDLE__* handle = Valid(manager, true);
  if (handle == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((handle->access & SC_MANAGER_CREATE_SERVICE) == 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (serviceName == nullptr || serviceName[0] == 0) {
    ::SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (binaryPathName == nullptr || binaryPathName[0] == 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Database& db = TheDatabase();
  const std::u16string key = FoldAscii(std::u16string(serviceName));
  const std::u16string display = displayName != nullptr ? displayName : serviceName;
  const auto there = db.services.find(key);
  if (there != db.services.end()) {
    ::SetLastError(there->second->markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                  : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  // A display name is unique too, among names and display names alike.
  for (const auto& [other, s] : db.services) {
    if (FoldAscii(s->displayName) == FoldAscii(display) || other == FoldAscii(display)) {
      ::SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
      return nullptr;
    }
  }
  auto service = std::make_shared<Service>();
  service->name = serviceName;
  service->displayName = display;
  service->type = serviceType;
  service->startType = startType;
  service->errorControl = errorControl;
  service->binaryPath = binaryPathName;
  service->group = loadOrderGroup != nullptr ? loadOrderGroup : u"";
  for (const WCHAR* at = dependencies; at != nullptr && *at != 0;) {
    const std::u16string one(at);
    service->dependencies += one + u'\0';
    at += one.size() + 1;
  }
  // No account named: the service runs as LocalSystem.
  service->account = serviceStartName != nullptr ? serviceStartName : u"LocalSystem";
  db.services[key] = service;
  ::SetLastError(ERROR_SUCCESS);
  return Open(std::move(service), desired);
}

// Marks the service for deletion; it goes when its last handle is closed.
BOOL WINAPI DeleteService(SC_HANDLE service) {
  Lock lock(StateMutex());
  SC_HANDLE__* handle = Valid(service, false);
  if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if ((handle->access & DELETE) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (handle->service->markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  handle->service->markedForDelete = true;
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
  Lock lock(StateMutex());
  Database& db = TheDatabase();
  if (handle == nullptr || db.open.erase(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  if (!handle->manager && --handle->service->handles == 0 && handle->service->markedForDelete) {
    db.services.erase(FoldAscii(handle->service->name));
  }
  delete handle;
  return TRUE;
}

}  // extern "C"

namespace winapi::testing {

std::size_t OpenServiceHandles() {
  Lock lock(StateMutex());
  return TheDatabase().open.size();
}

void ResetServices() {
  Lock lock(StateMutex());
  TheDatabase().services.clear();
}

}  // namespace winapi::testing
