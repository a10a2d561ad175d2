// The packaged desktop entry. A launcher may pass arguments of its own (a process serial
// number on macOS, a file on Linux); the program starts with every default instead.
#include "app/entry.h"

int main(int, char**) {
    return kelvra::run_main(QStringList(), 0, nullptr, kelvra::StartedFrom::Launcher);
}
