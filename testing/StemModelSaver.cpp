// The one part of the test stem models that needs libtorch, in a module of its
// own: test programs open it only when a test writes a model, so the rest start
// without loading libtorch and everything it drags in.
#include <torch/script.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <string>

extern "C" __attribute__ ((visibility ("default"))) int veskSaveStemModel (const char* code,
                                                                          const char* path,
                                                                          const char* sources,
                                                                          char* error,
                                                                          std::size_t errorSize)
{
    try
    {
        torch::jit::Module module ("StemBands");
        module.define (code);
        torch::jit::ExtraFilesMap extra;
        if (sources != nullptr)
            extra["sources"] = sources;
        module.save (path, extra);
        return 1;
    }
    catch (const std::exception& e)
    {
        if (errorSize > 0)
        {
            std::strncpy (error, e.what(), errorSize - 1);
            error[errorSize - 1] = '\0';
        }
        return 0;
    }
}
