// The program's command-line switches. Switches are found by plain, case-sensitive substring
// search anywhere in the line (no tokenising); a value follows its switch directly. A switch whose
// value should follow at the very end of the line reads as having no value.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/str.h"

// The command line every switch test reads, after the test harness had its chance to replace it.
extern const char* gCommandLine;
void SetCommandLine(const char* commandLine);
// Hosted mode: the line holds "-pq=".
bool IsPqMode();

// The text right after the first occurrence of the switch, or null when the line lacks it.
const char* FindSwitch(const char* line, const char* name);
bool HasSwitch(const char* line, const char* name);

// "-wnd=": the hexadecimal host window after it, with or without "0x" (a decimal-looking id reads
// as hexadecimal too, as strtoul with base 16 reads it). Absent: nullopt. Present but without hex
// digits, with too many, or zero: 0 (the caller ends the process).
std::optional<uintptr_t> ParseHostWindow(const char* line);
// "--cheat": the code after the switch and one separator, up to the next space; empty when the
// line ends there. nullopt when absent.
std::optional<str> ParseCheatCode(const char* line);
// "-wd=": a folder, cut at the next double quote when it starts with one, else at the first space.
std::optional<str> ParseWorkingFolder(const char* line);
// "-url=": the text up to the first blank or the end of the line.
std::optional<str> ParseDownloadUrl(const char* line);
// The integer after a switch and one separator character ("-com_interval 600"); nullopt when the
// switch is absent or nothing follows the separator.
std::optional<int> ParseSwitchInt(const char* line, const char* name);
// "options=": key=value pairs joined by '&'. A value runs to the next '&' even across spaces;
// the last one ends at a space. Parsing goes on while the rest holds a '=' and does not start
// with a space.
std::vector<std::pair<str, str>> ParseOptions(const char* line);
// The line runs the program for a host page: inside a host window ("-wnd=", or "--axtest", which
// stands in for one) or in hosted mode ("-pq=").
bool RunsForHostPage(const char* line);
// Stores the "options=" pairs as settings. For a host page only the keys a page may set are
// stored; every other pair is refused and logged, as the pairs may come from the page.
void ApplyOptions(const char* line, bool fromPage);
