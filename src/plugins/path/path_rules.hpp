#pragma once
// Path text rules for pages, on plain UTF-8 text, with either platform's separators, so that both
// rule sets can be tested on every build. Nothing here touches the file system.
//
// POSIX: "/" separates, a path is absolute when it starts with "/".
// Windows: "\" and "/" both separate ("\" is written); a root is a drive ("C:\", or "C:" relative to
// that drive's current folder), a UNC share ("\\server\share\", including "\\?\C:\" and "\\.\dev\"),
// or "\" (the current drive's root). Only a drive root with a separator and a UNC root are absolute.
//
// Results carry no trailing separator except a root's ("/", "C:\", "\\server\share\").

#include <string>
#include <string_view>
#include <vector>

namespace hub::paths {

enum class Style { Posix, Windows };

// The rules of the platform the program runs on.
Style native_style();

// "." and ".." steps resolved, repeated separators collapsed; ".." never climbs above an absolute
// path's root (it is dropped) but is kept at the start of a relative one; "" and "./" become ".".
std::string normalize(Style style, std::string_view path);

// The non-empty parts joined with the separator, then normalized; "." when all are empty. A later
// absolute part does not discard the earlier ones (resolve does that).
std::string join(Style style, const std::vector<std::string>& parts);

// Parts taken from left to right as by changing into each: an absolute part starts again, a relative
// part continues. The start is base (an absolute path: the current folder). Normalized. On Windows a
// rooted part without a drive ("\x") keeps the current drive, and a drive-relative part ("D:x")
// continues the current path when it is on that drive, else starts from that drive's root.
std::string resolve(Style style, const std::vector<std::string>& parts, std::string_view base);

bool is_absolute(Style style, std::string_view path);

// Windows: whether path, opened as a file, would leave this computer's own drives: anything that starts
// with two separators (a share "\\server\share" or "//server/share", a bare "\\server", the
// namespaces "\\?\", "\\?\UNC\" and "\\.\"), the object namespace "\??\", or a file named after a
// device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with any extension). Naming a host is
// enough for Windows to connect to it and offer the user's login, whatever comes after it. POSIX:
// never (a host is reached only through a mount the user made).
bool names_share_or_device(Style style, std::string_view path);

// The folder part: "/a/b" -> "/a", "/a" -> "/", "a" -> ".", "C:\a" -> "C:\". Trailing separators of
// path are ignored.
std::string dirname(Style style, std::string_view path);

// The last part: "/a/b.txt" -> "b.txt"; "" for a root. When suffix is given and the last part ends
// with it (and is longer), the suffix is removed: ("/a/b.txt", ".txt") -> "b".
std::string basename(Style style, std::string_view path, std::string_view suffix = {});

// The last part's extension from its last "." on: "b.txt" -> ".txt", "b." -> ".", "b" -> "",
// ".profile" -> "" (a leading dot names, it does not start an extension).
std::string extname(Style style, std::string_view path);

} // namespace hub::paths
