#include "common/WindowBackend.h"
namespace winshim::win {
std::unique_ptr<WindowBackend> MakeX11Backend() { return nullptr; }
}
