// The registry: an in-memory store per machine, with HKEY_LOCAL_MACHINE\Software
// seen through a 32-bit and a 64-bit view, and statuses as Windows gives them.
#include <cstring>
#include <functional>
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

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Node {
  std::map<std::u16string, std::shared_ptr<Node>> children;  // by folded name
  std::map<std::u16string, Value> values;                    // by folded name
  bool deleted = false;
  // Set only on HKEY_LOCAL_MACHINE: its "Software" as the 64-bit [0] and the
  // 32-bit [1] view see it.
  std::shared_ptr<Node> software[2];
};

enum Root { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kRootCount };

struct Machine {
  std::shared_ptr<Node> roots[kRootCount];
  Machine() {
    for (auto& root : roots) root = std::make_shared<Node>();
    for (auto& view : roots[kLocalMachine]->software) view = std::make_shared<Node>();
  }
};

}  // namespace

// An opened key. Holding the node keeps a handle meaningful after its key is
// deleted: later calls on it see ERROR_KEY_DELETED, as on Windows.
struct HKEY__ {
  std::shared_ptr<Node> node;
  REGSAM access;
};

namespace {

struct Registry {
  std::shared_ptr<Machine> local = std::make_shared<Machine>();
  std::map<std::u16string, std::shared_ptr<Machine>> remotes;  // folded, without "\\\\"
  std::unordered_set<HKEY__*> open;
  bool processIs32Bit = false;
  std::function<void()> sizeHook;
};

Registry& TheRegistry() {
  static auto* registry = new Registry;
  return *registry;
}

constexpr REGSAM kViewFlags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

bool PredefinedRoot(HKEY key, Root* root) {
  const auto value = reinterpret_cast<std::uintptr_t>(key);
  if (value < 0x80000000u || value >= 0x80000000u + kRootCount) return false;
  *root = static_cast<Root>(value - 0x80000000u);
  return true;
}

struct Resolved {
  std::shared_ptr<Node> node;
  REGSAM access = 0;
  bool predefined = false;
};

// The caller holds the lock.
LSTATUS ResolveLocked(HKEY key, Resolved* out) {
  Registry& registry = TheRegistry();
  Root root;
  if (PredefinedRoot(key, &root)) {
    out->node = registry.local->roots[root];
    out->access = KEY_ALL_ACCESS;
    out->predefined = true;
  } else if (key != nullptr && registry.open.count(key)) {
    out->node = key->node;
    out->access = key->access;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  return out->node->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// Which Software view a call with `desired` sees: [1] is the 32-bit one.
LSTATUS ViewOf(REGSAM desired, int* view) {
  if ((desired & kViewFlags) == kViewFlags) return ERROR_INVALID_PARAMETER;
  if (desired & KEY_WOW64_32KEY) {
    *view = 1;
  } else if (desired & KEY_WOW64_64KEY) {
    *view = 0;
  } else {
    *view = TheRegistry().processIs32Bit ? 1 : 0;
  }
  return ERROR_SUCCESS;
}

// Components of a sub-key path; empty ones (doubled or trailing backslashes) are
// skipped, a leading backslash is refused as Windows refuses it.
LSTATUS SplitPath(LPCWSTR subKey, std::vector<std::u16string>* parts) {
  if (subKey == nullptr) return ERROR_SUCCESS;
  if (subKey[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::u16string part;
  for (const char16_t* unit = subKey;; ++unit) {
    if (*unit == u'\\' || *unit == 0) {
      if (!part.empty()) parts->push_back(FoldAscii(part));
      part.clear();
      if (*unit == 0) break;
    } else {
      part += *unit;
    }
  }
  return ERROR_SUCCESS;
}

std::shared_ptr<Node> ChildOf(const Node& node, const std::u16string& folded, int view) {
  if (node.software[0] && folded == u"software") return node.software[view];
  auto found = node.children.find(folded);
  return found == node.children.end() ? nullptr : found->second;
}

void MarkDeleted(Node& node) {
  node.deleted = true;
  for (auto& child : node.children) MarkDeleted(*child.second);
  for (auto& view : node.software) {
    if (view) MarkDeleted(*view);
  }
}

void ClearContents(Node& node) {
  for (auto& child : node.children) MarkDeleted(*child.second);
  node.children.clear();
  node.values.clear();
}

// The caller holds the lock.
HKEY OpenHandleLocked(std::shared_ptr<Node> node, REGSAM access) {
  auto handle = std::make_unique<HKEY__>(HKEY__{std::move(node), access & ~kViewFlags});
  TheRegistry().open.insert(handle.get());
  return handle.release();
}

std::u16string FoldedValueName(LPCWSTR name) { return FoldAscii(name ? name : u""); }

std::u16string FoldedMachineName(const std::u16string& name) {
  std::size_t start = 0;
  while (start < name.size() && name[start] == u'\\') ++start;
  return FoldAscii(name.substr(start));
}

LSTATUS OpenLocked(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  if (options != 0) return ERROR_INVALID_PARAMETER;
  Resolved from;
  LSTATUS status = ResolveLocked(key, &from);
  if (status != ERROR_SUCCESS) return status;
  int view;
  if ((status = ViewOf(desired, &view)) != ERROR_SUCCESS) return status;
  std::vector<std::u16string> parts;
  if ((status = SplitPath(subKey, &parts)) != ERROR_SUCCESS) return status;
  // Windows hands a predefined key back itself rather than opening it again.
  if (parts.empty() && from.predefined) {
    *result = key;
    return ERROR_SUCCESS;
  }
  std::shared_ptr<Node> node = from.node;
  for (const std::u16string& part : parts) {
    node = ChildOf(*node, part, view);
    if (!node) return ERROR_FILE_NOT_FOUND;
  }
  *result = OpenHandleLocked(std::move(node), desired);
  return ERROR_SUCCESS;
}

LSTATUS CreateLocked(HKEY key, LPCWSTR subKey, DWORD reserved, DWORD options, REGSAM desired,
                     PHKEY result, LPDWORD disposition) {
  if (reserved != 0 || subKey == nullptr ||
      (options != REG_OPTION_NON_VOLATILE && options != REG_OPTION_VOLATILE)) {
    return ERROR_INVALID_PARAMETER;
  }
  Resolved from;
  LSTATUS status = ResolveLocked(key, &from);
  if (status != ERROR_SUCCESS) return status;
  int view;
  if ((status = ViewOf(desired, &view)) != ERROR_SUCCESS) return status;
  std::vector<std::u16string> parts;
  if ((status = SplitPath(subKey, &parts)) != ERROR_SUCCESS) return status;
  std::shared_ptr<Node> node = from.node;
  std::size_t existing = 0;
  for (; existing < parts.size(); ++existing) {
    std::shared_ptr<Node> child = ChildOf(*node, parts[existing], view);
    if (!child) break;
    node = std::move(child);
  }
  const bool creates = existing < parts.size();
  if (creates && !from.predefined && !(from.access & KEY_CREATE_SUB_KEY)) {
    return ERROR_ACCESS_DENIED;
  }
  for (std::size_t i = existing; i < parts.size(); ++i) {
    auto child = std::make_shared<Node>();
    node->children.emplace(parts[i], child);
    node = std::move(child);
  }
  *result = OpenHandleLocked(std::move(node), desired);
  if (disposition) *disposition = creates ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS QueryLocked(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                    LPDWORD size) {
  Resolved from;
  LSTATUS status = ResolveLocked(key, &from);
  if (status != ERROR_SUCCESS) return status;
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  if (!(from.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  auto found = from.node->values.find(FoldedValueName(name));
  if (found == from.node->values.end()) return ERROR_FILE_NOT_FOUND;
  const Value& value = found->second;
  const auto bytes = static_cast<DWORD>(value.data.size());
  if (type) *type = value.type;
  if (data != nullptr) {
    if (*size < bytes) {
      *size = bytes;
      return ERROR_MORE_DATA;
    }
    if (bytes) std::memcpy(data, value.data.data(), bytes);
  }
  if (size) *size = bytes;
  return ERROR_SUCCESS;
}

template <typename Body>
LSTATUS Guarded(Body body) {
  try {
    Lock lock(StateMutex());
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

}  // namespace

extern "C" {

LSTATUS WINAPI RegConnectRegistryW(LPCWSTR machineName, HKEY key, PHKEY result) {
  DWORD forced;
  const bool fails = ShouldFail(Call::RegConnect, &forced);
  if (result == nullptr) return fails ? forced : ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (fails) return forced;
  return Guarded([&]() -> LSTATUS {
    Root root;
    if (!PredefinedRoot(key, &root)) return ERROR_INVALID_HANDLE;
    if (machineName == nullptr || machineName[0] == 0) {
      *result = key;
      return ERROR_SUCCESS;
    }
    Registry& registry = TheRegistry();
    auto machine = registry.remotes.find(FoldedMachineName(machineName));
    if (machine == registry.remotes.end()) return ERROR_BAD_NETPATH;
    *result = OpenHandleLocked(machine->second->roots[root], KEY_ALL_ACCESS);
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired,
                             PHKEY result) {
  DWORD forced;
  const bool fails = ShouldFail(Call::RegOpen, &forced);
  if (result == nullptr) return fails ? forced : ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (fails) return forced;
  return Guarded([&] { return OpenLocked(key, subKey, options, desired, result); });
}

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR /*keyClass*/,
                               DWORD options, REGSAM desired, LPSECURITY_ATTRIBUTES /*security*/,
                               PHKEY result, LPDWORD disposition) {
  DWORD forced;
  const bool fails = ShouldFail(Call::RegCreate, &forced);
  if (result == nullptr) return fails ? forced : ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (fails) return forced;
  return Guarded(
      [&] { return CreateLocked(key, subKey, reserved, options, desired, result, disposition); });
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                LPBYTE data, LPDWORD size) {
  DWORD forced;
  const LSTATUS status =
      ShouldFail(Call::RegQuery, &forced)
          ? static_cast<LSTATUS>(forced)
          : Guarded([&] { return QueryLocked(key, valueName, reserved, type, data, size); });
  if (data == nullptr && size != nullptr) {
    std::function<void()> hook;
    {
      Lock lock(StateMutex());
      hook.swap(TheRegistry().sizeHook);
    }
    // Unlocked, so the hook may run on another thread's behalf too.
    if (hook) hook();
  }
  return status;
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
                              const BYTE* data, DWORD size) {
  return Guarded([&]() -> LSTATUS {
    Resolved from;
    LSTATUS status = ResolveLocked(key, &from);
    if (status != ERROR_SUCCESS) return status;
    if (reserved != 0 || (data == nullptr && size != 0)) return ERROR_INVALID_PARAMETER;
    if (!(from.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    Value value;
    value.type = type;
    if (size) value.data.assign(data, data + size);
    from.node->values[FoldedValueName(valueName)] = std::move(value);
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  return Guarded([&]() -> LSTATUS {
    Resolved from;
    LSTATUS status = ResolveLocked(key, &from);
    if (status != ERROR_SUCCESS) return status;
    if (!(from.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    return from.node->values.erase(FoldedValueName(valueName)) ? ERROR_SUCCESS
                                                               : ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return Guarded([&]() -> LSTATUS {
    Resolved from;
    LSTATUS status = ResolveLocked(key, &from);
    if (status != ERROR_SUCCESS) return status;
    constexpr REGSAM kNeeded = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
    if (!from.predefined && (from.access & kNeeded) != kNeeded) return ERROR_ACCESS_DENIED;
    std::vector<std::u16string> parts;
    if ((status = SplitPath(subKey, &parts)) != ERROR_SUCCESS) return status;
    if (parts.empty()) {
      ClearContents(*from.node);
      return ERROR_SUCCESS;
    }
    int view;
    ViewOf(0, &view);
    std::shared_ptr<Node> parent = from.node;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      parent = ChildOf(*parent, parts[i], view);
      if (!parent) return ERROR_FILE_NOT_FOUND;
    }
    std::shared_ptr<Node> target = ChildOf(*parent, parts.back(), view);
    if (!target) return ERROR_FILE_NOT_FOUND;
    ClearContents(*target);
    // HKEY_LOCAL_MACHINE\Software itself stays: Windows empties it as far as it
    // may and then refuses to remove the key.
    if (parent->software[0] && parts.back() == u"software") return ERROR_ACCESS_DENIED;
    target->deleted = true;
    parent->children.erase(parts.back());
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  Lock lock(StateMutex());
  Root root;
  if (PredefinedRoot(key, &root)) return ERROR_SUCCESS;
  if (key == nullptr || TheRegistry().open.erase(key) == 0) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

}  // extern "C"

namespace winapi::testing {

void ResetRegistry() {
  Lock lock(StateMutex());
  Registry& registry = TheRegistry();
  auto forget = [](Machine& machine) {
    for (auto& root : machine.roots) MarkDeleted(*root);
  };
  forget(*registry.local);
  for (auto& remote : registry.remotes) forget(*remote.second);
  registry.remotes.clear();
  registry.local = std::make_shared<Machine>();
}

void SetProcessIs32Bit(bool is32Bit) {
  Lock lock(StateMutex());
  TheRegistry().processIs32Bit = is32Bit;
}

void AddRemoteMachine(const std::u16string& machineName) {
  Lock lock(StateMutex());
  TheRegistry().remotes.emplace(FoldedMachineName(machineName), std::make_shared<Machine>());
}

std::size_t OpenKeyCount() {
  Lock lock(StateMutex());
  return TheRegistry().open.size();
}

void OnNextSizeQuery(std::function<void()> hook) {
  Lock lock(StateMutex());
  TheRegistry().sizeHook = std::move(hook);
}

}  // namespace winapi::testing
