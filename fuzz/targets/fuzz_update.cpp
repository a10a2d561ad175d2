// libFuzzer entry: see bodies/bodies.h.
#include "bodies/bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvra::fuzz::version_document(data, size);
    return 0;
}
