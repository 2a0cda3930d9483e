// Smoke program: runs frames of 640 x 480 16-bit pixels through a chain of a dozen trivial
// operations and checks that every frame arrives with the expected content.
#include <cstdio>
#include <cstdlib>

#include "../support/TrivialOps.h"

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
    TrivialChain chain(640, 480, 12);
    if (chain.Init() != S_OK) {
        std::printf("smoke: chain initialisation failed\n");
        return 1;
    }
    calorix::Timer timer;
    for (int f = 0; f < frames; ++f) {
        auto* in = reinterpret_cast<uint16_t*>(chain.input->data);
        in[0] = static_cast<uint16_t>(f);
        if (chain.Process() != S_OK || chain.Output()[0] != static_cast<uint16_t>(f + 6)) {
            std::printf("smoke: frame %d came out wrong\n", f);
            return 1;
        }
    }
    long double ms = timer.getTime();
    std::printf("smoke: %d frames of 640x480 through %zu operations, %.3Lf ms per frame\n", frames,
                chain.ops.size(), frames > 0 ? ms / frames : 0.0L);
    return 0;
}
