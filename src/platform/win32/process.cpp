#include "platform/process.hpp"

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/wide.hpp"
#include "platform/windows_command_line.hpp"

// <windows.h> must come before the other Win32 headers.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hub::platform {
namespace {

// A child inherits exactly the handles named in its attribute list, and those are inheritable copies
// that exist only while the process-wide lock is held: a child started at the same time by another
// thread (or by a system that ignores the list) can never pick up our pipe ends and keep them open.
std::mutex g_spawn_mutex;

struct Spawned {
    win32::UniqueHandle process;
    win32::UniqueHandle thread;
};

bool is_own_name(std::wstring_view name, const std::vector<std::wstring>& own) {
    return std::any_of(own.begin(), own.end(), [&](const std::wstring& mine) {
        // Windows compares variable names without case.
        return ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), mine.data(),
                                      static_cast<int>(mine.size()), TRUE) == CSTR_EQUAL;
    });
}

std::vector<std::wstring> own_wide_names() {
    std::vector<std::wstring> out;
    for (const auto& name : own_environment_names()) {
        out.push_back(win32::to_wide(name));
    }
    return out;
}

// The environment block for a child: the Hub's, without the variables it set for itself alone; nothing
// when there is nothing to leave out (the child then inherits the Hub's block as it is).
std::optional<std::wstring> child_environment_block() {
    const auto own = own_wide_names();
    if (own.empty()) {
        return std::nullopt;
    }
    wchar_t* strings = ::GetEnvironmentStringsW();
    if (strings == nullptr) {
        return std::nullopt;
    }
    std::wstring block;
    for (const wchar_t* entry = strings; *entry != L'\0';) {
        const std::wstring_view text(entry);
        // A name may start with "=" (the current folder of each drive, "=C:=C:\\x"): search after it.
        const auto equals = text.find(L'=', 1);
        if (!is_own_name(text.substr(0, equals), own)) {
            block.append(text);
            block.push_back(L'\0');
        }
        entry += text.size() + 1;
    }
    ::FreeEnvironmentStringsW(strings);
    block.push_back(L'\0'); // an empty block is two NULs too
    block.push_back(L'\0');
    return block;
}

// While it lives, the variables the Hub set for itself alone are out of its environment, for a call
// that starts a program and takes no environment of its own (ShellExecuteW).
class OwnVariablesHidden {
public:
    OwnVariablesHidden() {
        for (auto& name : own_wide_names()) {
            const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
            if (size == 0) {
                continue;
            }
            std::wstring value(size, L'\0');
            value.resize(::GetEnvironmentVariableW(name.c_str(), value.data(), size));
            ::SetEnvironmentVariableW(name.c_str(), nullptr);
            m_hidden.emplace_back(std::move(name), std::move(value));
        }
    }
    ~OwnVariablesHidden() {
        for (const auto& [name, value] : m_hidden) {
            ::SetEnvironmentVariableW(name.c_str(), value.c_str());
        }
    }
    OwnVariablesHidden(const OwnVariablesHidden&) = delete;
    OwnVariablesHidden& operator=(const OwnVariablesHidden&) = delete;

private:
    std::vector<std::pair<std::wstring, std::wstring>> m_hidden;
};

// An inheritable duplicate of handle, for a child's standard stream; empty when there is no handle.
win32::UniqueHandle inheritable_copy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    return win32::UniqueHandle(copy);
}

class AttributeList {
public:
    AttributeList() = default;
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (m_list != nullptr) {
            ::DeleteProcThreadAttributeList(m_list);
        }
    }
    // The list with one entry: the handles a child may inherit.
    bool set_handles(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return false;
        }
        m_list = list;
        return ::UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                           handles.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
    std::vector<std::byte> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// Starts program with command_line; the child's standard handles are copies of the given ones (any
// may be null) and are the only handles it inherits. Returns the Win32 error code on failure.
std::expected<Spawned, DWORD> spawn(const std::filesystem::path& program, std::wstring command_line,
                                    HANDLE input, HANDLE output, HANDLE error) {
    // CreateProcessW may write into the command line buffer, so it gets a private copy.
    command_line.push_back(L'\0');
    std::lock_guard lock(g_spawn_mutex);
    const win32::UniqueHandle copies[] = {inheritable_copy(input), inheritable_copy(output),
                                          inheritable_copy(error)};
    std::vector<HANDLE> inherited;
    for (const auto& copy : copies) {
        if (copy) {
            inherited.push_back(copy.get());
        }
    }

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    AttributeList attributes;
    DWORD flags = 0;
    if (!inherited.empty()) {
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = copies[0].get();
        info.StartupInfo.hStdOutput = copies[1].get();
        info.StartupInfo.hStdError = copies[2].get();
        if (!attributes.set_handles(inherited)) {
            return std::unexpected(::GetLastError());
        }
        info.lpAttributeList = attributes.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    auto environment = child_environment_block();
    if (environment) {
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(
            program.c_str(), command_line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
            environment ? environment->data() : nullptr, nullptr, &info.StartupInfo, &process)) {
        return std::unexpected(::GetLastError());
    }
    return Spawned{win32::UniqueHandle(process.hProcess), win32::UniqueHandle(process.hThread)};
}

std::optional<std::wstring> command_line_for(const std::filesystem::path& program,
                                             std::span<const std::string> args) {
    std::vector<std::string> parts;
    parts.push_back(path_to_utf8(program));
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos) {
            return std::nullopt; // a command line cannot carry a NUL
        }
        parts.push_back(arg);
    }
    return win32::to_wide(join_windows_arguments(parts));
}

// Reads a pipe until the writing side has closed it, throwing the data away.
void drain(HANDLE pipe) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got != 0) {
    }
}

} // namespace

Result<void> launch_detached(const std::filesystem::path& program) {
    const auto command_line = command_line_for(program, {});
    // The app gets the Hub's own standard handles, and only those.
    auto spawned = spawn(program, *command_line, ::GetStdHandle(STD_INPUT_HANDLE),
                         ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE));
    if (!spawned) {
        return fail(system_error_text(static_cast<int>(spawned.error())));
    }
    return {}; // the process and thread handles close here; the app runs on by itself
}

Result<ExitStatus> run_and_wait(const std::filesystem::path& program, std::span<const std::string> args) {
    const auto command_line = command_line_for(program, args);
    if (!command_line) {
        return fail("an argument contains a NUL character");
    }
    // Empty standard input: the NUL device reads as end of file at once.
    auto input = win32::adopt_file_handle(::CreateFileW(
        L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!input) {
        return fail(last_system_error_text());
    }
    // Neither end is inheritable here; spawn hands the child inheritable copies of the write ends.
    win32::UniqueHandle out_read, out_child, err_read, err_child;
    for (auto [read_end, write_end] : {std::pair{&out_read, &out_child}, std::pair{&err_read, &err_child}}) {
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (!::CreatePipe(&read, &write, nullptr, 0)) {
            return fail(last_system_error_text());
        }
        read_end->reset(read);
        write_end->reset(write);
    }

    auto spawned = spawn(program, *command_line, input.get(), out_child.get(), err_child.get());
    // Our copies of the child's ends must go now: the pipes report their end only when every writer
    // (the child and whatever it starts with these streams) has closed them.
    input.reset();
    out_child.reset();
    err_child.reset();
    if (!spawned) {
        return fail(system_error_text(static_cast<int>(spawned.error())));
    }
    spawned->thread.reset();

    // Both streams are drained at the same time, so a child that fills one pipe while we wait on the
    // other can never stall.
    std::thread error_reader([pipe = err_read.get()] { drain(pipe); });
    drain(out_read.get());
    error_reader.join();

    ::WaitForSingleObject(spawned->process.get(), INFINITE);
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(spawned->process.get(), &exit_code)) {
        return fail(last_system_error_text());
    }
    return ExitStatus{exit_code, std::nullopt};
}

Result<void> shell_open(const OpenRequest& request) {
    const auto& program = request.program;
    if (request.parameters.find('\0') != std::string::npos) {
        return fail("Failed to start " + path_to_utf8(program) + ": an argument contains a NUL character");
    }
    const std::wstring parameters = win32::to_wide(request.parameters);
    // The shell may hand the request to COM-based extensions; they expect COM on the calling thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The program is created before ShellExecuteW returns (no SEE_MASK_ASYNCOK), so it starts
    // without them; they are back afterwards.
    const OwnVariablesHidden hidden;
    ::SetLastError(ERROR_SUCCESS);
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", program.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
                        nullptr, SW_SHOW);
    const DWORD last_error = ::GetLastError();
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    const auto code = reinterpret_cast<INT_PTR>(result);
    if (code > 32) {
        return {};
    }
    // ShellExecuteW answers with a small code; the thread's last error holds the system's reason.
    const int reason = last_error != ERROR_SUCCESS ? static_cast<int>(last_error) : static_cast<int>(code);
    return fail("Failed to start " + path_to_utf8(program) + ": " + system_error_text(reason));
}

} // namespace hub::platform
