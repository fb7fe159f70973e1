// Test child for the process tests. Usage: win32_child MODE [ARGS...]
//   exit N              exit with code N
//   crash               die of an access violation (exit code 0xC0000005)
//   flood BYTES         write BYTES to standard output and to standard error, interleaved
//   stdin               exit with the number of bytes read from standard input
//   record FILE ARGS... write the arguments after FILE, as CommandLineToArgvW split them, to FILE
//                       (UTF-8, one per line), then exit 0
//   hold SECONDS        sleep, keeping its inherited handles open
//   variable NAME VALUE exit 0 when the environment variable NAME is unset, 1 when it is VALUE, 2 else
//   (no mode)           what launch_detached starts, since it passes no arguments: waits until the
//                       event Local\CorvaneHubTestRelease is set (at most a minute), if it exists
// <windows.h> must come before the other Win32 headers.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.empty() ? 0 : out.size() - 1);
    return out;
}

void write_all(HANDLE handle, const std::string& data) {
    DWORD written = 0;
    WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return 100;
    }
    if (argc < 2) {
        if (HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, L"Local\\CorvaneHubTestRelease")) {
            WaitForSingleObject(release, 60000);
        }
        return 0;
    }
    const std::wstring mode = argv[1];
    if (mode == L"exit" && argc > 2) {
        return static_cast<int>(std::wcstoul(argv[2], nullptr, 10));
    }
    if (mode == L"variable" && argc > 3) {
        wchar_t value[256];
        const DWORD length = GetEnvironmentVariableW(argv[2], value, 256);
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return 0;
        }
        return length < 256 && std::wstring(value, length) == argv[3] ? 1 : 2;
    }
    if (mode == L"crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 101;
    }
    if (mode == L"flood" && argc > 2) {
        const unsigned long total = std::wcstoul(argv[2], nullptr, 10);
        const std::string block(4096, 'x');
        for (unsigned long sent = 0; sent < total; sent += block.size()) {
            write_all(GetStdHandle(STD_OUTPUT_HANDLE), block);
            write_all(GetStdHandle(STD_ERROR_HANDLE), block);
        }
        return 0;
    }
    if (mode == L"stdin") {
        char buffer[256];
        DWORD got = 0;
        DWORD total = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got != 0) {
            total += got;
        }
        return static_cast<int>(total);
    }
    if (mode == L"record" && argc > 2) {
        std::string text;
        for (int i = 3; i < argc; ++i) {
            text += utf8(argv[i]) + "\n";
        }
        // Written under a temporary name and renamed, so a reader never sees half a file.
        const std::wstring partial = std::wstring(argv[2]) + L".partial";
        HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return 102;
        }
        write_all(file, text);
        CloseHandle(file);
        return MoveFileExW(partial.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING) ? 0 : 103;
    }
    if (mode == L"hold" && argc > 2) {
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10) * 1000));
        return 0;
    }
    return 104;
}
